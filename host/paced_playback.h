// Real-time playback without an audio device: a thread of its own renders
// the player's blocks at the pace of the clock, one block every block length,
// as a sound card's callback would, so that whatever watches the instance
// (the editor's meters) sees it play in real time. The output goes nowhere.
//
// Life cycle: the constructor starts the thread (nothing with a null
// player); stop() or the destructor ends it and joins. failure() may be read
// from any thread; the player is used by the thread alone meanwhile.
#pragma once

#include <atomic>
#include <thread>

#include "host/clip_player.h"

namespace qh {

class PacedPlayback {
public:
    explicit PacedPlayback(ClipPlayer* player);
    ~PacedPlayback();
    PacedPlayback(const PacedPlayback&) = delete;
    PacedPlayback& operator=(const PacedPlayback&) = delete;

    void stop();
    // The status of the render that failed (playback then stops), or noErr.
    OSStatus failure() const { return failure_.load(); }

private:
    void run();

    ClipPlayer* player_;
    std::atomic<bool> stop_{false};
    std::atomic<OSStatus> failure_{noErr};
    std::thread thread_;
};

}  // namespace qh
