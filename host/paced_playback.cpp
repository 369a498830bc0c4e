#include "host/paced_playback.h"

#include <chrono>

namespace qh {

namespace {

using Clock = std::chrono::steady_clock;

// Further behind than this (a stalled machine), playback carries on from now
// instead of rendering the backlog in a burst.
constexpr auto kMostBehind = std::chrono::milliseconds(250);

}  // namespace

PacedPlayback::PacedPlayback(ClipPlayer* player) : player_(player) {
    if (player_) thread_ = std::thread([this] { run(); });
}

PacedPlayback::~PacedPlayback() { stop(); }

void PacedPlayback::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void PacedPlayback::run() {
    const std::chrono::duration<double> block(double(player_->blockFrames()) / player_->sampleRate());
    const auto step = std::chrono::duration_cast<Clock::duration>(block);
    Clock::time_point due = Clock::now();
    while (!stop_) {
        due += step;
        const Clock::time_point now = Clock::now();
        if (due < now - kMostBehind) due = now;
        std::this_thread::sleep_until(due);
        const OSStatus status = player_->render(player_->blockFrames());
        if (status != noErr) {
            failure_ = status;
            return;
        }
    }
}

}  // namespace qh
