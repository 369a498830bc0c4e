/*
 * Spreads the jobs over a pool of threads that draw indices from a shared counter, while the
 * calling thread alternates between the main run loop and redrawing progress until the finished
 * count reaches the number of jobs.
 */
#include "host/job_runner.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "host/progress_display.h"
#include "platform/cf_run_loop.h"

namespace qh {

std::vector<FileReport> runFileJobs(const std::vector<FileJob>& jobs, unsigned threads, const FileWork& work,
                                    bool showProgress) {
    std::vector<FileReport> reports(jobs.size());
    // The display keeps pointers to these elements, so the array must neither move nor go away
    // before display.finish().
    const auto progress = std::make_unique<RenderProgress[]>(jobs.size());
    ProgressDisplay display(showProgress);
    for (std::size_t i = 0; i < jobs.size(); ++i) display.add(jobs[i].input, progress[i]);

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    auto worker = [&] {
        // fetch_add hands each index to one worker only, so each report slot has a single writer
        // and needs no lock.
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            reports[i] = work(jobs[i], progress[i]);
            finished.fetch_add(1);
            CFRunLoopStop(CFRunLoopGetMain());  // let the main thread look at once
        }
    };
    // 8 threads for 3 jobs gives 3 workers; 0 threads still gives one, without which the loop
    // below would never end.
    const unsigned count = std::max(1u, std::min<unsigned>(threads, unsigned(jobs.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < count; ++t) pool.emplace_back(worker);

    while (finished.load() < jobs.size()) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
        display.draw();
    }
    for (auto& t : pool) t.join();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);  // deliver what the last renders posted
    display.finish();
    return reports;
}

}  // namespace qh
