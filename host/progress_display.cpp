/*
 * Draws a block of progress lines on stderr and overwrites it on each draw. The render threads
 * publish counts through atomics in RenderProgress; this class keeps pointers to them, which must
 * outlive it, and derives speed and time left from them at draw time.
 */
#include "host/progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qh {

namespace {

constexpr int kBarWidth = 24;

// Rounds to whole seconds, so 59.6 shows as 1:00. Negative input, as when more frames are done
// than expected, shows as 0:00.
std::string clock(double seconds) {
    const long s = long(std::max(0.0, seconds) + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

ProgressDisplay::ProgressDisplay(bool enabled) : enabled_(enabled) {}

bool ProgressDisplay::stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressDisplay::add(const std::string& label, const RenderProgress& progress) {
    lines_.push_back({std::filesystem::path(label).filename().string(), &progress, {}, false});
}

std::string ProgressDisplay::lineText(Line& line) const {
    const RenderProgress& p = *line.progress;
    const auto now = std::chrono::steady_clock::now();
    // The clock for a file starts at the first draw that shows it, so its first line has next to
    // no elapsed time.
    if (!line.seenRunning) {
        line.seenRunning = true;
        line.started = now;
    }
    const double elapsed = std::chrono::duration<double>(now - line.started).count();
    const double done = double(p.framesDone.load());
    const double expected = double(p.framesExpected.load());
    const double rate = double(p.sampleRate.load());
    const bool finished = p.finished.load();
    // The tail is not known in advance: the bar stops short of full until the file is done.
    const double fraction = finished ? 1.0 : expected > 0 ? std::min(done / expected, 0.99) : 0.0;
    const int filled = int(fraction * kBarWidth + 0.5);
    std::string text = line.label.substr(0, 28);
    text.resize(28, ' ');
    text += " [" + std::string(std::size_t(filled), '#') + std::string(std::size_t(kBarWidth - filled), '.') + "]";
    char buf[96];
    // Speed is audio seconds per elapsed second: 480000 frames at 48000 Hz in 2 s is 10 / 2 = 5x.
    // With 960000 expected, the other 10 s of audio take about 2 s.
    const double speed = elapsed > 0 && rate > 0 ? done / rate / elapsed : 0;
    const double left = speed > 0 ? (expected - done) / rate / speed : 0;
    std::snprintf(buf, sizeof buf, " %3.0f %%  %6.1f x real time  %s", fraction * 100, speed,
                  finished ? "done" : (clock(left) + " left").c_str());
    return text + buf;
}

void ProgressDisplay::draw() {
    if (!enabled_) return;
    std::string out;
    // Moves the cursor up over the lines of the previous draw; each line is then cleared before it
    // is rewritten, so a shorter text leaves no remains.
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
    int count = 0;
    for (Line& line : lines_) {
        // Files not yet started take no line, so the block grows as workers pick up jobs.
        if (!line.progress->running.load() && !line.progress->finished.load()) continue;
        out += "\r\x1b[K" + lineText(line) + "\n";
        ++count;
    }
    drawn_ = count;
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressDisplay::finish() { draw(); }

}  // namespace qh
