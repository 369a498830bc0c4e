#include "host/editor_view.h"

#include "host/atomic_file.h"
#include "host/host_error.h"
#include "host/status_text.h"
#include "platform/cf_object.h"
#include "platform/cf_run_loop.h"
#include "platform/ui/cocoa_ui_base.h"
#include "platform/ui/editor_support_presets.h"
#include "platform/ui/offscreen_context.h"
// The editor draws text: the leak checker of sanitizer builds is told to
// pass over fontconfig's font caches (this one file of the program does so).
#include "platform/ui/leak_check_font_caches.h"

namespace qh {

namespace {

// The slice of the main run loop between checks for the meter poll.
constexpr double kPollSliceSec = 0.005;

std::shared_ptr<qp::View> viewOf(AudioUnit unit) {
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof info;
    const OSStatus status =
        AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size);
    if (status != noErr)
        throw HostError(kExitProcessing, "the component offers no editor (Cocoa view property: " +
                                             statusText(status) + ")");
    std::shared_ptr<qp::AUCocoaUIBase> factory = qp::createCocoaViewFactory(info);
    // The property's bundle location and class name are ours to release.
    if (info.mCocoaAUViewBundleLocation) CFRelease(info.mCocoaAUViewBundleLocation);
    if (info.mCocoaAUViewClass[0]) CFRelease(info.mCocoaAUViewClass[0]);
    if (!factory)
        throw HostError(kExitProcessing,
                        "the editor's bundle could not be loaded or does not hold the view factory it names");
    std::shared_ptr<qp::View> view = factory->uiViewForAudioUnit(unit, {0, 0});
    if (!view) throw HostError(kExitProcessing, "the editor's factory gave no view");
    return view;
}

}  // namespace

EditorView::EditorView(AudioUnit unit) : view_(viewOf(unit)) {}

EditorView::~EditorView() = default;

qp::PresetApplying* EditorView::presets() const { return dynamic_cast<qp::PresetApplying*>(view_.get()); }

bool EditorView::waitForMeterPoll(double timeoutSec) {
    view_->setNeedsDisplay(false);
    const double end = CFAbsoluteTimeGetCurrent() + timeoutSec;
    while (!view_->needsDisplay()) {
        if (CFAbsoluteTimeGetCurrent() > end) return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kPollSliceSec, true);
    }
    return true;
}

void EditorView::writePNG(const std::string& path, double scale) const {
    AtomicFile file(path);
    if (!qp::OffscreenContext::renderViewToPNG(*view_, scale, file.tempPath()))
        throw HostError(kExitProcessing, path + ": the editor's picture could not be drawn or written");
    file.commit();
}

}  // namespace qh
