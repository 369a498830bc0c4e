/*
 * Plays a user's part on an open session: parameters go through the audio unit, pointer gestures
 * through the headless window. Each gesture advances the shared clock before sending its event, so
 * timestamps keep rising in call order, and multiplies view points by the scale to get device
 * pixels.
 */
#include "editor_session.h"

#include "platform/cf_run_loop.h"
#include "platform/ui/event.h"

float EditorSession::param(int id) const {
    AudioUnitParameterValue v = 0;
    AudioUnitGetParameter(unit, AudioUnitParameterID(id), kAudioUnitScope_Global, 0, &v);
    return v;
}

void EditorSession::setParam(int id, float v) const {
    AudioUnitSetParameter(unit, AudioUnitParameterID(id), kAudioUnitScope_Global, 0, v, 0);
}

namespace {

uint32_t mods(bool shift) { return shift ? uint32_t(qp::EventModifierFlagShift) : 0u; }

}  // namespace

void EditorSession::press(double x, double y, bool again, bool shift) {
    // In doubleClick the second press lands 0.11 s after the first (0.01 for the release, 0.1
    // here); a plain press waits 5 s.
    clock += again ? 0.1 : 5.0;
    window->pointerPressed(x * scale, y * scale, 1, clock, mods(shift));
}

void EditorSession::moveTo(double x, double y, bool shift) {
    clock += 0.01;
    window->pointerMoved(x * scale, y * scale, clock, mods(shift));
}

void EditorSession::release(double x, double y) {
    clock += 0.01;
    window->pointerReleased(x * scale, y * scale, 1, clock, 0);
}

void EditorSession::doubleClick(double x, double y) {
    press(x, y);
    release(x, y);
    press(x, y, true);
    release(x, y);
}

void EditorSession::scroll(double x, double y, double lines) {
    clock += 0.01;
    window->pointerScrolled(x * scale, y * scale, 0, lines, clock, 0);
}

void pumpMainLoop(double seconds) { CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false); }
