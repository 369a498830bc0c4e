// Progress bars on stderr while files render: one line per started file with
// a bar, the percentage, the speed as x real time and the time left, redrawn
// in place. Drawn only when stderr is a terminal (and not --quiet).
//
// Used by the main thread only; the workers publish through RenderProgress.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/render_job.h"

namespace qh {

class ProgressDisplay {
public:
    // enabled false: every call does nothing.
    explicit ProgressDisplay(bool enabled);
    static bool stderrIsTerminal();

    void add(const std::string& label, const RenderProgress& progress);
    void draw();
    // Draws the final state and leaves the cursor below the bars.
    void finish();

private:
    struct Line {
        std::string label;
        const RenderProgress* progress;
        std::chrono::steady_clock::time_point started;
        bool seenRunning = false;
    };
    std::string lineText(Line& line) const;

    bool enabled_;
    std::vector<Line> lines_;
    int drawn_ = 0;  // lines on screen from the previous draw
};

}  // namespace qh
