// Runs file jobs in parallel, one worker thread per job slot and one fresh
// instance per file, while the main thread runs the main run loop (so
// main-thread notifications of the component arrive) and draws the progress.
//
// Call from the main thread; returns when every job has finished, reports in
// the order of the jobs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/file_report.h"
#include "host/render_job.h"

namespace qh {

struct FileJob {
    std::string input, output;
};

using FileWork = std::function<FileReport(const FileJob&, RenderProgress&)>;

std::vector<FileReport> runFileJobs(const std::vector<FileJob>& jobs, unsigned threads, const FileWork& work,
                                    bool showProgress);

}  // namespace qh
