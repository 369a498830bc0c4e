// One full draw of the editor's panel, as its window redraws it 30 times a
// second: the view from the bundle's Cocoa view factory on a real instance,
// drawn into a reused offscreen image at scale 1 and 2. The demonstration
// values are on, so every meter, lamp and glow is drawn. Figure: time per
// draw ("ms/draw" is the CPU time shown).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "platform/ui/cocoa_ui_base.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/view.h"

namespace {

constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

// An instance of the bundle and its editor view, made once for the program.
struct Editor {
    AudioUnit unit = nullptr;
    std::shared_ptr<qp::View> view;

    Editor() {
        if (qpAudioComponentRegisterBundle(QUELM_BUNDLE) != noErr) return;
        const AudioComponentDescription desc = {fourCC("aufx"), fourCC("Zrqm"), fourCC("Zrau"), 0, 0};
        if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &unit) != noErr) return;
        AudioUnitInitialize(unit);
        AudioUnitCocoaViewInfo info{};
        UInt32 size = sizeof info;
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size) != noErr)
            return;
        setenv("QM_UI_DEMO", "1", 1);
        if (auto factory = qp::createCocoaViewFactory(info)) view = factory->uiViewForAudioUnit(unit, {0, 0});
        CFRelease(info.mCocoaAUViewBundleLocation);
        CFRelease(info.mCocoaAUViewClass[0]);
    }
    ~Editor() {
        view.reset();
        if (unit) AudioComponentInstanceDispose(unit);
    }
};

Editor& editor() {
    static Editor e;
    return e;
}

void drawPanel(benchmark::State& state) {
    Editor& e = editor();
    if (!e.view) {
        state.SkipWithError("no editor from Quelm.component in the build tree");
        return;
    }
    const double scale = double(state.range(0));
    qp::OffscreenContext target(e.view->frame().size(), scale, true);
    cairo_identity_matrix(target.context().cairo());
    e.view->displayInContext(target.context(), scale);  // the textures are made on the first draw
    for (auto _ : state) {
        e.view->displayInContext(target.context(), scale);
        benchmark::DoNotOptimize(target.pixel(0, 0));
    }
    state.counters["scale"] = scale;
}
BENCHMARK(drawPanel)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
