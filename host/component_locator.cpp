/*
 * Registers candidate bundles in turn and asks the component registry for QUELM after each,
 * returning the first match with a note of its origin. registerBundle gives problems back as text,
 * empty meaning success, so locateQuelm can raise them for an explicit bundle yet pass over them
 * for the bundles beside the program.
 */
#include "host/component_locator.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/host_error.h"
#include "host/status_text.h"

namespace qh {

namespace {

AudioComponent findQuelm() {
    // Zero flags and a zero mask leave the match to the three codes alone. The result is null when
    // nothing is registered under them.
    AudioComponentDescription desc{kQuelmType, kQuelmSubtype, kQuelmManufacturer, 0, 0};
    return AudioComponentFindNext(nullptr, &desc);
}

std::string registerBundle(const std::string& path) {
    const OSStatus status = qpAudioComponentRegisterBundle(path.c_str());
    if (status == kAudio_FileNotFoundError) return path + " is not a component bundle (no Contents/Info.plist)";
    if (status == kAudioUnitErr_InvalidFile) return path + " registers no component (no usable AudioComponents entry)";
    if (status != noErr) return path + ": " + statusText(status);
    return "";
}

std::string searchPathText() {
    std::string text;
    if (const char* env = std::getenv("AUDIO_COMPONENT_PATH"); env && *env)
        text += std::string("AUDIO_COMPONENT_PATH (") + env + "), ";
    text += "~/.local/lib/audio-components, /usr/local/lib/audio-components";
    return text;
}

}  // namespace

std::string executableFolder() {
    std::error_code ec;
    // On Linux this link names the running executable, whatever the working directory. If it
    // cannot be read, the search falls back to the current folder.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

LocatedComponent locateQuelm(const std::string& explicitBundle) {
    const std::string codes = "aufx Zrqm Zrau";
    // An explicit bundle is final: if it fails, the error is thrown and no other place is tried.
    if (!explicitBundle.empty()) {
        const std::string problem = registerBundle(explicitBundle);
        if (!problem.empty()) throw HostError(kExitProcessing, "--component: " + problem);
        // Explicit registrations come first in the registry, so a match is this bundle's.
        if (AudioComponent c = findQuelm()) return {c, "bundle " + explicitBundle};
        throw HostError(kExitProcessing, "--component: " + explicitBundle + " holds no QUELM component (" + codes + ")");
    }

    // The bundle that belongs with this program: built beside it, or installed under the same prefix.
    const std::filesystem::path exe(executableFolder());
    std::string besides;
    // From /opt/q/bin these give /opt/q/Quelm.component, then
    // /opt/q/lib/audio-components/Quelm.component. Both resolved paths are kept in besides,
    // present or not, for the error message.
    for (const auto& [where, path] : {std::pair{"build tree ", exe / ".." / "Quelm.component"},
                                      std::pair{"install prefix ", exe / ".." / "lib/audio-components/Quelm.component"}}) {
        std::error_code ec;
        const std::filesystem::path own = std::filesystem::weakly_canonical(path, ec);
        besides += (besides.empty() ? "" : ", ") + own.string();
        if (!ec && std::filesystem::is_directory(own, ec) && registerBundle(own.string()).empty())
            if (AudioComponent c = findQuelm()) return {c, where + own.string()};
    }

    if (AudioComponent c = findQuelm()) return {c, "component search path"};
    throw HostError(kExitProcessing, "the QUELM component (" + codes + ") was not found: looked in " +
                                         searchPathText() + " and beside this program (" + besides +
                                         "); build it, install it, or give --component PATH");
}

}  // namespace qh
