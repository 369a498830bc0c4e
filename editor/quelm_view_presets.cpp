// QuelmView's factory presets: stepped through with the selector's arrows
// or picked from its pop-up menu. Applying one writes the parameters that
// shape the sound, each an ordinary parameter change through the host; the
// user's key, scale, retune speed and latency mode stay as they are. The
// index of the last preset applied is the editor's own memory.
#include <memory>

#include "editor/panel_layout.h"
#include "editor/quelm_view.h"
#include "platform/ui/menu.h"
#include "shell/param_presets.h"

using namespace qe;

void QuelmView::applyPreset(int a) {
    // Any index wraps into the list: -1 is the last preset, 7 the first.
    _preIdx = ((a % kPresetCount) + kPresetCount) % kPresetCount;
    const Preset& preset = kPresets[_preIdx];
    for (int32_t id = 0; id < kParamCount; ++id)
        if (presetWritesParam(id)) set(id, preset.values[id]);
}

void QuelmView::presetMenu() {
    qp::Menu menu("Presets");
    menu.setAutoenablesItems(false);
    // The menu runs the event loop until it closes: stay alive meanwhile.
    const std::shared_ptr<View> self = weak_from_this().lock();
    for (int i = 0; i < kPresetCount; ++i) {
        qp::MenuItem& item = menu.addItem(
            kPresets[i].name, [this](qp::MenuItem& sender) { pickPreset(sender); }, "");
        item.setTag(i);
        item.setState(i == _preIdx ? qp::ControlStateValue::On : qp::ControlStateValue::Off);
    }
    // The current preset's item over the left part of the name box.
    menu.popUpMenuPositioningItem(menu.itemWithTag(_preIdx), kPresetMenuAt, this);
}

void QuelmView::pickPreset(qp::MenuItem& item) {
    applyPreset(item.tag());
    setNeedsDisplay(true);
}

int QuelmView::presetCount() const { return kPresetCount; }

std::string QuelmView::presetName(int index) const {
    if (index < 0 || index >= kPresetCount) return {};
    return kPresets[index].name;
}
