// `quelm process IN... [-o OUT | -d DIR]`: every input through a fresh
// instance at its own sample rate, written in its own format, with a report
// per file. runProcess() is shared with `quelm demo`.
//
// Main thread; the files render on worker threads (--jobs).
#pragma once

#include <string>
#include <vector>

#include "host/host_context.h"
#include "host/instance_setup.h"
#include "host/job_runner.h"
#include "host/render_job.h"

namespace qh {

void addProcessCommand(CLI::App& app, HostContext& context);

struct ProcessRun {
    std::vector<FileJob> jobs;
    RenderSettings settings;
    unsigned threads = 0;   // 0: one per core, at most one per file
    bool json = false;      // the reports as JSON on stdout
    bool quiet = false;     // no reports, no progress; errors still on stderr
    std::string saveState;  // write the state used here, or empty
    std::string reportFile; // also write the text reports here, or empty
};

// Resolves the setup, renders, prints; returns the exit status (the first
// failed file's, or kExitInterrupted when stopped).
int runProcess(HostContext& context, InstanceSetup& setup, const ProcessRun& run);

// The output of every input: -o for one input, DIR/<name> for -d, else
// <stem>-quelm<ext> beside the input. Throws HostError (kExitUsage) when an
// output would overwrite an input or two inputs would share an output.
std::vector<FileJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                 const std::string& folder);

}  // namespace qh
