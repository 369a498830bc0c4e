/*
 * Runs the whole chain on a synthesized vocal: writes it as a sound file, processes that file,
 * then draws the editor. runDemo() fixes the file names and the key and scale, and hands the same
 * setup to runProcess() and writePanelPicture(), so the picture matches the processed audio.
 * Command-line parsing only stores the job in context.run.
 */
#include "host/cmd_demo.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/atomic_file.h"
#include "host/cmd_process.h"
#include "host/cmd_snapshot.h"
#include "host/demo_voice.h"
#include "host/host_error.h"
#include "host/sound_file.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

// The options on the command line fill only part of this; runDemo() sets the jobs, the report file
// and the key and scale assignments itself.
struct DemoOptions {
    std::string folder = ".";
    ProcessRun run;
    InstanceSetup setup;
};

// The demo vocal as a centred stereo take (both channels alike), 32-bit float.
void writeDemoInput(const std::string& path) {
    const std::vector<float> voice = synthesizeDemoVoice();
    AtomicFile file(path);
    // Declared after the AtomicFile, so if a write throws, the writer is destroyed first and the
    // temporary file is removed after it.
    SoundWriter writer(file.tempPath(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kDemoSampleRate, 2);
    const float* planes[2] = {voice.data(), voice.data()};
    writer.write(planes, voice.size());
    // Closed before the commit, so that the file is finished when it is synced and renamed.
    writer.close();
    file.commit();
}

int runDemo(HostContext& context, DemoOptions& o) {
    std::error_code ec;
    fs::create_directories(o.folder, ec);
    // The folder test decides, not the error from create_directories(): a folder that already
    // exists is fine, while a plain file of that name ends here.
    if (!fs::is_directory(o.folder, ec)) throw HostError(kExitUsage, "-d " + o.folder + ": not a folder that can be created");
    const std::string in = (fs::path(o.folder) / "demo-in.wav").string();
    const std::string out = (fs::path(o.folder) / "demo-out.wav").string();
    context.component();  // find the plug-in before spending time on the voice
    writeDemoInput(in);
    // Kept quiet under --json as well, so that this text does not mix with the JSON report.
    if (!o.run.quiet && !o.run.json)
        std::printf("demo: a %.0f s vocal in %s %s, sung 15 to 40 cents off pitch, written to %s\n\n", kDemoSeconds,
                    kDemoKeyName, "minor", in.c_str());
    o.setup.sets = {std::string("Key=") + kDemoKeyName, std::string("Scale=") + kDemoScaleName};
    o.run.jobs = {{in, out}};
    o.run.reportFile = (fs::path(o.folder) / "demo-report.txt").string();
    const int status = runProcess(context, o.setup, o.run);
    // A run that did not end well returns its own status and draws no picture.
    if (status != kExitOk) return status;

    PanelPicture picture;
    picture.output = (fs::path(o.folder) / "demo-editor.png").string();
    picture.input = in;
    picture.blockFrames = o.run.settings.blockFrames;
    writePanelPicture(context.component().component, o.setup, picture);
    if (!o.run.quiet && !o.run.json)
        std::printf("\ndemo: the editor after the vocal has played, drawn to %s\n", picture.output.c_str());
    return kExitOk;
}

}  // namespace

void addDemoCommand(CLI::App& app, HostContext& context) {
    // Shared with the callbacks: CLI11 writes into these fields during parsing, and the job reads
    // them later, both after this function has returned.
    auto opts = std::make_shared<DemoOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo", "Synthesise a 20 s demo vocal, process it with the defaults in its key, report, and draw the editor "
                "(make demo)");
    cmd->add_option("-d,--dir", opts->folder,
                    "Folder for demo-in.wav, demo-out.wav, demo-report.txt and demo-editor.png")
        ->capture_default_str()
        ->type_name("DIR");
    cmd->add_option("--block", opts->run.settings.blockFrames, "Render block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    cmd->add_flag("--json", opts->run.json, "Print the report as JSON");
    cmd->add_flag("-q,--quiet", opts->run.quiet, "No report and no progress bar");
    cmd->callback([opts, &context] { context.run = [opts, &context] { return runDemo(context, *opts); }; });
}

}  // namespace qh
