/*
 * Turns numeric platform codes into readable text for messages, keeping the number so that a code
 * can still be looked up.
 */
#include "host/status_text.h"

#include "platform/audio_unit_types.h"

namespace qh {

std::string statusText(OSStatus status) {
    const char* words = nullptr;
    switch (status) {
    case noErr: words = "no error"; break;
    case kAudio_UnimplementedError: words = "not implemented by the component"; break;
    case kAudio_FileNotFoundError: words = "file not found"; break;
    case kAudio_ParamError: words = "bad argument"; break;
    case kAudio_MemFullError: words = "out of memory"; break;
    case kAudioUnitErr_InvalidProperty: words = "invalid property"; break;
    case kAudioUnitErr_InvalidParameter: words = "invalid parameter"; break;
    case kAudioUnitErr_InvalidElement: words = "invalid element"; break;
    case kAudioUnitErr_NoConnection: words = "no input connected"; break;
    case kAudioUnitErr_FailedInitialization: words = "initialization failed"; break;
    case kAudioUnitErr_TooManyFramesToProcess: words = "too many frames to process"; break;
    case kAudioUnitErr_InvalidFile: words = "invalid file"; break;
    case kAudioUnitErr_FormatNotSupported: words = "format not supported"; break;
    case kAudioUnitErr_Uninitialized: words = "unit not initialized"; break;
    case kAudioUnitErr_InvalidScope: words = "invalid scope"; break;
    case kAudioUnitErr_PropertyNotWritable: words = "property not writable"; break;
    case kAudioUnitErr_CannotDoInCurrentContext: words = "cannot do that now"; break;
    case kAudioUnitErr_InvalidPropertyValue: words = "invalid property value"; break;
    case kAudioUnitErr_PropertyNotInUse: words = "property not in use"; break;
    case kAudioUnitErr_Initialized: words = "unit is initialized"; break;
    case kAudioUnitErr_InvalidOfflineRender: words = "invalid offline render"; break;
    case kAudioUnitErr_Unauthorized: words = "unauthorized"; break;
    case badComponentInstance: words = "bad component instance"; break;
    case badComponentSelector: words = "selector not supported"; break;
    // Returns directly, so `words` is never null when the line after the switch builds a string
    // from it. A new case must set `words` or return as well.
    default: return "status " + std::to_string(status);
    }
    return std::string(words) + " (" + std::to_string(status) + ")";
}

std::string fourCharText(UInt32 code) {
    // Starts as four question marks and only printable bytes replace them, so the result is always
    // four characters long.
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        // Takes the highest byte first: 0x61756678 gives 0x61, 0x75, 0x66, 0x78, which reads
        // "aufx".
        const char c = char((code >> (24 - 8 * i)) & 0xFF);
        // Space counts as printable and is kept. Bytes from 0x80 up fail one of the two tests
        // whether char is signed or not, so 0x617566FF reads "auf?".
        if (c >= 0x20 && c < 0x7F) text[std::size_t(i)] = c;
    }
    return text;
}

}  // namespace qh
