// Editor sessions on the plug-in itself, opened the way a host opens them:
// the bundle registered by its path, an instance found by its description
// and initialised, its Cocoa view property read, the bundle's factory class
// created by the name the property gives, and a view asked of it.
#include <memory>

#include "editor_session.h"
#include "platform/cf_object.h"
#include "platform/ui/cocoa_ui_base.h"

namespace {

constexpr AudioComponentDescription kQuelm = {kAudioUnitType_Effect, 0x5A72716Du /* Zrqm */,
                                              0x5A726175u /* Zrau */, 0, 0};

AudioUnit openInstance() {
    static const bool registered = qpAudioComponentRegisterBundle(QUELM_BUNDLE_PATH) == noErr;
    if (!registered) return nullptr;
    AudioComponent comp = AudioComponentFindNext(nullptr, &kQuelm);
    AudioUnit unit = nullptr;
    if (!comp || AudioComponentInstanceNew(comp, &unit) != noErr) return nullptr;
    AudioStreamBasicDescription f{};
    f.mSampleRate = 48000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
    if (AudioUnitInitialize(unit) != noErr) {
        AudioComponentInstanceDispose(unit);
        return nullptr;
    }
    return unit;
}

std::shared_ptr<qp::View> viewFor(AudioUnit unit) {
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof info;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info,
                             &size) != noErr)
        return nullptr;
    auto factory = qp::createCocoaViewFactory(info);
    // The property's objects are the caller's.
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);
    if (!factory || factory->interfaceVersion() != 0) return nullptr;
    return factory->uiViewForAudioUnit(unit, {400, 300});
}

}  // namespace

EditorSession::~EditorSession() {
    if (window) window->close();
    window.reset();
    view.reset();
    if (unit) AudioComponentInstanceDispose(unit);
}

std::unique_ptr<EditorSession> openEditorSession(double scale) {
    auto session = std::make_unique<EditorSession>();
    session->unit = openInstance();
    if (!session->unit) return nullptr;
    session->scale = scale;
    session->view = viewFor(session->unit);
    if (!session->view) return nullptr;
    session->window = std::make_unique<qp::HeadlessWindow>(session->view, scale);
    return session;
}
