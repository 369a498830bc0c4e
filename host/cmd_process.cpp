/*
 * Renders the input files through the component on worker threads and reports on each. Parsing
 * only fills the options and stores a closure in context.run; when called, that closure converts
 * the typed options, plans the output paths and hands over to runProcess. There the setup is
 * resolved once, the state is saved if asked for, and only then do the threads start, sharing that
 * setup and the settings by reference. Exit status, printed output and report file are worked out
 * from the returned reports.
 */
#include "host/cmd_process.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "host/host_error.h"
#include "host/hosted_unit.h"
#include "host/json_writer.h"
#include "host/atomic_file.h"
#include "host/progress_display.h"
#include "host/state_file.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

struct ProcessOptions {
    std::vector<std::string> inputs;
    std::string output, folder;
    std::vector<int> channels;  // one-based, as typed
    bool noCompensate = false;
    ProcessRun run;
    InstanceSetup setup;
};

// Two existing paths are compared as files, so a link to an input counts as that input. If either
// does not exist yet, the paths themselves are compared once links and dot steps are resolved.
bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Uses an instance of its own, so the state written is the setup's alone, untouched by any
// rendering. A null state throws before the file is written.
void saveStateUsed(AudioComponent component, const InstanceSetup& setup, const std::string& path) {
    HostedUnit unit(component);
    setup.apply(unit);
    CfRef<CFPropertyListRef> state = unit.copyState();
    if (!state) throw HostError(kExitProcessing, path + ": the component gave no state to save");
    writeStateFile(path, state.get());
}

}  // namespace

std::vector<FileJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                 const std::string& folder) {
    if (!output.empty() && inputs.size() != 1)
        throw HostError(kExitUsage, "-o names one output file; with " + std::to_string(inputs.size()) +
                                        " inputs use -d DIR");
    std::vector<FileJob> jobs;
    for (const std::string& in : inputs) {
        const fs::path p(in);
        std::string out;
        // With -d, x/take.wav and y/take.wav both become DIR/take.wav, which the check below
        // refuses. With neither option they become x/take-quelm.wav and y/take-quelm.wav and do
        // not collide.
        if (!output.empty()) out = output;
        else if (!folder.empty()) out = (fs::path(folder) / p.filename()).string();
        else out = (p.parent_path() / (p.stem().string() + "-quelm" + p.extension().string())).string();
        jobs.push_back({in, out});
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            // Each output is held against all inputs, not just its own: given a.wav and
            // a-quelm.wav, the first job's output is the second's input. Outputs are compared only
            // for k > i, so each pair is met once and no output meets itself.
            if (samePath(jobs[i].output, jobs[k].input))
                throw HostError(kExitUsage, jobs[i].output + ": the output would overwrite the input " + jobs[k].input +
                                                "; choose another name with -o or a folder with -d");
            if (k > i && samePath(jobs[i].output, jobs[k].output))
                throw HostError(kExitUsage, jobs[i].output + ": " + jobs[i].input + " and " + jobs[k].input +
                                                " would both be written there");
        }
    }
    return jobs;
}

int runProcess(HostContext& context, InstanceSetup& setup, const ProcessRun& run) {
    const LocatedComponent& located = context.component();
    setup.resolve(located.component);
    if (!run.saveState.empty()) saveStateUsed(located.component, setup, run.saveState);

    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. The cap
    // then avoids idle threads: 8 cores and 3 files give 3.
    unsigned threads = run.threads ? run.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, unsigned(run.jobs.size()));
    const FileWork work = [&](const FileJob& job, RenderProgress& progress) {
        return renderFile(located.component, setup, run.settings, job.input, job.output, progress);
    };
    const bool bars = !run.quiet && ProgressDisplay::stderrIsTerminal();
    const std::vector<FileReport> reports = runFileJobs(run.jobs, threads, work, bars);

    int status = kExitOk;
    std::string text;
    for (const FileReport& r : reports) {
        if (r.exitStatus != kExitOk) {
            std::fprintf(stderr, "quelm: %s\n", r.error.c_str());
            // The first failure sets the status and later ones leave it, except that an
            // interruption replaces whatever is there.
            if (status == kExitOk || r.exitStatus == kExitInterrupted) status = r.exitStatus;
        }
        // Collected even with --json or --quiet, and for failed files too, because the report file
        // takes this text.
        text += formatReport(r);
    }
    if (run.json) {
        JsonWriter json;
        json.beginObject().value("component", located.origin).beginArray("files");
        for (const FileReport& r : reports) writeReportJson(json, r);
        json.endArray().endObject();
        std::fputs(json.str().c_str(), stdout);
    } else if (!run.quiet) {
        std::fputs(text.c_str(), stdout);
    }
    if (!run.reportFile.empty()) writeFileAtomically(run.reportFile, text.data(), text.size());
    return status;
}

void addProcessCommand(CLI::App& app, HostContext& context) {
    // CLI11 writes through references to these fields after this function has returned. The shared
    // pointer, copied into both closures, keeps them alive until the run is over.
    auto opts = std::make_shared<ProcessOptions>();
    CLI::App* cmd = app.add_subcommand("process", "Render audio files (WAV, AIFF, FLAC; mono or stereo) through QUELM");
    cmd->add_option("IN", opts->inputs, "Input files")->required();
    auto* out = cmd->add_option("-o,--output", opts->output, "Output file (one input only)")->type_name("OUT");
    auto* dir = cmd->add_option("-d,--dir", opts->folder, "Write each output into this folder, under the input's name")
                    ->type_name("DIR");
    out->excludes(dir);
    opts->setup.addOptions(*cmd);
    RenderSettings& s = opts->run.settings;
    cmd->add_option("--bpm", s.bpm, "Tempo the host reports to the plug-in (times the delay)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    cmd->add_option("--block", s.blockFrames, "Render block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    cmd->add_flag("--bypass", s.bypass, "Switch the plug-in's bypass on (the dry signal, time-aligned)");
    cmd->add_flag("--no-compensate", opts->noCompensate,
                  "Write the raw output: keep the latency at the start instead of trimming it");
    cmd->add_option("--tail", s.tailSeconds,
                    "Longest render after the input ends, in seconds (it stops after 100 ms below -90 dBFS)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 600.0));
    cmd->add_option("--channels", opts->channels, "Channels of the file to process, counted from 1: L,R or one")
        ->delimiter(',')
        ->expected(1, 2)
        ->check(CLI::PositiveNumber)
        ->type_name("L,R");
    cmd->add_option("--jobs", opts->run.threads, "Files rendered in parallel (default: one per core)")
        ->check(CLI::Range(1, 256));
    cmd->add_option("--save-state", opts->run.saveState, "Also write the state used (.aupreset)")->type_name("FILE");
    cmd->add_flag("--json", opts->run.json, "Print the report as JSON");
    cmd->add_flag("-q,--quiet", opts->run.quiet, "No report and no progress bar (errors are still printed)");
    cmd->callback([opts, &context] {
        context.run = [opts, &context] {
            ProcessRun& run = opts->run;
            run.settings.compensate = !opts->noCompensate;
            // PositiveNumber has already refused 0, so no index goes below 0: 2,1 as typed becomes
            // 1,0. Without --channels the list stays empty.
            run.settings.channels.clear();
            for (int c : opts->channels) run.settings.channels.push_back(c - 1);
            if (!opts->folder.empty()) {
                std::error_code ec;
                fs::create_directories(opts->folder, ec);
                // The directory test decides, because create_directories also returns false for a
                // folder that already exists. The folder is made before planOutputs, which
                // resolves paths inside it.
                if (!fs::is_directory(opts->folder, ec))
                    throw HostError(kExitUsage, "-d " + opts->folder + ": not a folder that can be created");
            }
            run.jobs = planOutputs(opts->inputs, opts->output, opts->folder);
            return runProcess(context, opts->setup, run);
        };
    });
}

}  // namespace qh
