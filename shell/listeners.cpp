/*
 * Adds and removes the host's callbacks in the record's two lists and calls the listeners of one
 * property. The handlers turn a failed allocation into a status, since the host calls them through
 * plain function pointers, and the list then stays as it was. A change made by a listener takes
 * effect at the next fire.
 */
#include "shell/listeners.h"

#include <new>

#include "shell/aus.h"

OSStatus SAddListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                      void* userData) {
    // Refused here because fire calls the procedure without testing it for null.
    if (!proc) return kAudio_ParamError;
    try {
        aus(self).listeners.add(Listener{id, proc, userData});
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return noErr;
}

OSStatus SRemoveListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc) {
    try {
        // User data is ignored: one procedure added with two different user data values loses both
        // entries. Finding no match still returns noErr.
        aus(self).listeners.removeIf(
            [&](const Listener& l) { return l.propertyId == id && l.proc == proc; });
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return noErr;
}

OSStatus SRemoveListenerUD(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                           void* userData) {
    try {
        aus(self).listeners.removeIf([&](const Listener& l) {
            return l.propertyId == id && l.proc == proc && l.userData == userData;
        });
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return noErr;
}

OSStatus SAddNotify(void* self, AURenderCallback proc, void* refCon) {
    if (!proc) return kAudio_ParamError;
    try {
        aus(self).renderNotify.add(RenderNotify{proc, refCon});
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return noErr;
}

OSStatus SRemoveNotify(void* self, AURenderCallback proc, void* refCon) {
    try {
        // A pair added twice is removed entirely by one call.
        aus(self).renderNotify.removeIf(
            [&](const RenderNotify& n) { return n.proc == proc && n.refCon == refCon; });
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return noErr;
}

void fire(AUS& s, AudioUnitPropertyID id) {
    {
        // The inner scope ends the walk before collect, which frees nothing while a walker is
        // still counted.
        CallbackList<Listener>::Walk walk(s.listeners);
        for (const Listener& l : walk) {
            // A listener may have closed the instance: the host expects no
            // further calls for it.
            if (s.closed.load()) break;
            if (l.propertyId == id)
                l.proc(l.userData, s.instance, id, kAudioUnitScope_Global, 0);
        }
    }
    s.listeners.collect();  // versions retired by listeners during the walk
}
