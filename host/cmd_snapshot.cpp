/*
 * Draws the editor of a fresh instance into a PNG, after playing a sound file through it if one is
 * given. writePanelPicture renders the bulk of the clip before the editor opens, then lets
 * rendering and the editor's polls take turns to the end. The environment variable QM_UI_DEMO is
 * shared state: runSnapshot may set it, and both functions read it to decide whether an input can
 * be played.
 */
#include "host/cmd_snapshot.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/clip_player.h"
#include "host/editor_view.h"
#include "host/host_error.h"
#include "host/hosted_unit.h"
#include "host/interrupt.h"
#include "host/meter_snapshot.h"
#include "host/status_text.h"

namespace qh {

namespace {

// The editor polls its meters 30 times a second.
constexpr double kPollsPerSecond = 30;
// The stretch at the end of the input played poll by poll: long enough for
// the meters' fall (36 dB/s) and the gain reductions' decay to forget
// everything before it.
constexpr int kPolls = 30;
// A poll is due every 1/30 s; this much longer means the editor stopped.
constexpr double kPollTimeoutSec = 2.0;

struct SnapshotOptions {
    PanelPicture picture;
    bool demo = false;
    InstanceSetup setup;
};

// Presence alone counts, whatever the value.
bool demoValuesShown() { return std::getenv("QM_UI_DEMO") != nullptr; }

// Renders `frames` more of the clip in blocks of the player's size.
void play(ClipPlayer& player, int64_t frames, const std::string& input) {
    while (frames > 0) {
        if (interrupted()) throw HostError(kExitInterrupted, input + ": interrupted");
        // The last block may be shorter: 1600 frames in blocks of 512 go as 512, 512, 512 and 64.
        const auto n = uint32_t(std::min<int64_t>(frames, player.blockFrames()));
        const OSStatus status = player.render(n);
        if (status != noErr)
            throw HostError(kExitProcessing, input + ": rendering failed at " +
                                                 std::to_string(player.framesRendered()) + " frames: " +
                                                 statusText(status));
        frames -= n;
    }
}

int runSnapshot(HostContext& context, SnapshotOptions& o) {
    // Must come before the check below and before the editor opens, as both depend on the
    // variable. The final 0 keeps a value the user has already set.
    if (o.demo) setenv("QM_UI_DEMO", "1", 0);
    if (!o.picture.input.empty() && demoValuesShown())
        throw HostError(kExitUsage, "the editor's demonstration values (--demo or QM_UI_DEMO) stand still; "
                                    "leave out the input " + o.picture.input + " or the demonstration");
    const AudioComponent component = context.component().component;
    o.setup.resolve(component);
    writePanelPicture(component, o.setup, o.picture);
    std::printf("wrote %s\n", o.picture.output.c_str());
    return kExitOk;
}

}  // namespace

void writePanelPicture(AudioComponent component, const InstanceSetup& setup, const PanelPicture& picture) {
    HostedUnit unit(component);
    const bool playing = !picture.input.empty() && !demoValuesShown();
    // Declared outside the branch because the poll loop below still needs both. Locals are
    // destroyed in reverse order, so the player goes before the clip and the instance.
    SoundClip clip;
    std::unique_ptr<ClipPlayer> player;
    int64_t pollFrames = 0;
    if (playing) {
        clip = loadClip(picture.input);
        player = std::make_unique<ClipPlayer>(unit, clip, setup, picture.bpm, picture.blockFrames, false);
        // At 48000 Hz a poll is 1600 frames, so a clip of 240000 plays 192000 at once and leaves
        // 48000 for the 30 polls. A clip shorter than that skips nothing.
        pollFrames = std::max<int64_t>(1, std::llround(clip.sampleRate / kPollsPerSecond));
        // Everything before the last polls goes unseen by the editor.
        play(*player, std::max<int64_t>(0, clip.frames() - kPolls * pollFrames), picture.input);
        // Read and dropped before the editor exists, so that this reading of the unseen stretch is
        // not the editor's.
        MeterSnapshot discarded{};
        unit.readMeters(discarded);
    } else {
        startIdle(unit, setup);
    }

    EditorView editor(unit.unit());  // declared after the instance: goes first
    if (playing) {
        // Each step renders at most one poll's frames, then blocks until the editor has polled;
        // without the wait, rendering would run ahead and the editor would miss steps. The last
        // step shrinks to what is left of the clip.
        while (player->framesRendered() < clip.frames()) {
            play(*player, std::min(pollFrames, clip.frames() - player->framesRendered()), picture.input);
            if (!editor.waitForMeterPoll(kPollTimeoutSec))
                throw HostError(kExitProcessing, "the editor did not poll its meters");
        }
    }
    editor.writePNG(picture.output, picture.scale);
}

void addSnapshotCommand(CLI::App& app, HostContext& context) {
    auto opts = std::make_shared<SnapshotOptions>();
    CLI::App* cmd = app.add_subcommand(
        "snapshot", "Draw the editor into a PNG file, after playing IN through the plug-in (or with --demo values)");
    cmd->add_option("IN", opts->picture.input, "A sound file to play through the instance first");
    cmd->add_option("-o,--output", opts->picture.output, "The PNG file to write")->required()->type_name("PNG");
    cmd->add_option("--scale", opts->picture.scale, "Device pixels per point (2 for a HiDPI picture)")
        ->capture_default_str()
        ->check(CLI::Range(0.25, 4.0));
    cmd->add_flag("--demo", opts->demo,
                  "Show the editor's fixed demonstration meters and key suggestion (as QM_UI_DEMO does)");
    opts->setup.addOptions(*cmd);
    cmd->add_option("--bpm", opts->picture.bpm, "Tempo the host reports while playing (times the delay)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    cmd->callback([opts, &context] { context.run = [opts, &context] { return runSnapshot(context, *opts); }; });
}

}  // namespace qh
