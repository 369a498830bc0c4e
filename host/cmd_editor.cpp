/*
 * Opens the editor on one instance and keeps the main run loop turning until the window closes,
 * the user interrupts or playback fails. runEditor() prepares the instance, either idle or with a
 * looping ClipPlayer, and showEditor() runs the window and a PacedPlayback beside it. The outcome
 * comes back as a status rather than an exception, so runEditor() can save the state first and
 * report the failure afterwards.
 */
#include "host/cmd_editor.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/clip_player.h"
#include "host/editor_view.h"
#include "host/host_error.h"
#include "host/hosted_unit.h"
#include "host/interrupt.h"
#include "host/paced_playback.h"
#include "host/state_file.h"
#include "host/status_text.h"
#include "platform/cf_run_loop.h"
#include "platform/ui/window.h"

namespace qh {

namespace {

// How often the main loop looks for Ctrl-C and a failed render.
constexpr double kLoopSliceSec = 0.1;

// bpm and blockFrames reach the instance only through ClipPlayer, so they have no effect when no
// input file is given.
struct EditorOptions {
    std::string input;
    std::string saveState;
    double scale = 1.0;
    double bpm = 120;
    uint32_t blockFrames = 512;
    InstanceSetup setup;
};

// An input of takes/vocal.wav gives "QUELM - vocal.wav"; the folder is left out.
std::string windowTitle(const std::string& input) {
    if (input.empty()) return "QUELM";
    return "QUELM - " + std::filesystem::path(input).filename().string();
}

// Shows the editor until its window closes, the user interrupts or the
// playback fails; returns the render status that failed, or noErr.
OSStatus showEditor(HostedUnit& unit, ClipPlayer* player, const EditorOptions& o) {
    EditorView editor(unit.unit());
    qp::WindowOptions options;
    options.title = windowTitle(o.input);
    options.scale = o.scale;
    std::unique_ptr<qp::Window> window = qp::Window::open(editor.shared(), options);
    if (!window)
        throw HostError(kExitProcessing, "cannot open a window: no X display to show it on (is DISPLAY set?); "
                                         "`quelm snapshot -o panel.png` draws the editor without one");
    bool closed = false;
    window->setCloseHandler([&closed] {
        closed = true;
        // Ends the current slice at once, so closing the window does not wait for the rest of it.
        // An interrupt or a failed render may be noticed up to 0.1 s late.
        CFRunLoopStop(CFRunLoopGetMain());
    });
    PacedPlayback playback(player);
    while (!closed && !interrupted() && playback.failure() == noErr)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kLoopSliceSec, false);
    // Playback stops before the window closes and before the final failure() is read, so a failure
    // in the last block is still returned.
    playback.stop();
    window->close();
    return playback.failure();
}

int runEditor(HostContext& context, EditorOptions& o) {
    const AudioComponent component = context.component().component;
    o.setup.resolve(component);
    // Declared ahead of the unit and the player, because the player refers to both; destruction
    // then runs player, unit, clip.
    SoundClip clip;
    if (!o.input.empty()) clip = loadClip(o.input);

    HostedUnit unit(component);
    std::unique_ptr<ClipPlayer> player;
    // The two branches are alternatives: each sets the format, applies the setup and initializes
    // the instance, so only one may run.
    if (o.input.empty()) startIdle(unit, o.setup);
    else player = std::make_unique<ClipPlayer>(unit, clip, o.setup, o.bpm, o.blockFrames, true);

    const OSStatus failed = showEditor(unit, player.get(), o);
    // The state as the editor left it, even after a failed render or Ctrl-C.
    if (!o.saveState.empty()) {
        CfRef<CFPropertyListRef> state = unit.copyState();
        if (!state) throw HostError(kExitProcessing, o.saveState + ": the component gave no state to save");
        writeStateFile(o.saveState, state.get());
        std::printf("wrote %s\n", o.saveState.c_str());
    }
    // Tested before the interrupt, so a failed render is reported as an error even if Ctrl-C came
    // too. The frame count covers every pass of the loop, so it can exceed the file's length.
    if (failed != noErr)
        throw HostError(kExitProcessing, o.input + ": rendering failed at " +
                                             std::to_string(player->framesRendered()) + " frames: " +
                                             statusText(failed));
    return interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace

void addEditorCommand(CLI::App& app, HostContext& context) {
    auto opts = std::make_shared<EditorOptions>();
    CLI::App* cmd = app.add_subcommand("editor", "Open the plug-in's editor in a window, playing IN in a loop");
    cmd->add_option("IN", opts->input, "A sound file to play through the instance, in real time, in a loop");
    // Binds further options to the same shared object; the copy of opts in the callback below
    // keeps it alive through parsing.
    opts->setup.addOptions(*cmd);
    cmd->add_option("--save-state", opts->saveState, "Write the state (.aupreset) when the editor closes")
        ->type_name("FILE");
    cmd->add_option("--scale", opts->scale, "Device pixels per point (2 for a HiDPI screen)")
        ->capture_default_str()
        ->check(CLI::Range(0.25, 4.0));
    cmd->add_option("--bpm", opts->bpm, "Tempo the host reports (times the delay)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    cmd->add_option("--block", opts->blockFrames, "Render block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    cmd->callback([opts, &context] { context.run = [opts, &context] { return runEditor(context, *opts); }; });
}

}  // namespace qh
