// Levels of a whole file as the report shows them, through libebur128:
// sample peak (dBFS), true peak (dBTP, 4x oversampled as BS.1770 asks) and
// integrated loudness (LUFS), over all channels.
//
// Life cycle: construct for a channel count and rate, add() planar blocks in
// order, levels() at the end. One thread per meter.
#pragma once

#include <ebur128.h>

#include <cstddef>
#include <vector>

namespace qh {

// Levels in dB; minus infinity for silence (and loudness of less than 400 ms).
struct Levels {
    double peakDb;
    double truePeakDb;
    double loudnessLufs;
};

class LoudnessMeter {
public:
    LoudnessMeter(int channels, int sampleRate);  // throws HostError for a rate it cannot measure
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* const* planes, std::size_t frames);
    Levels levels() const;

private:
    ebur128_state* state_ = nullptr;
    int channels_;
    std::vector<float> interleaved_;  // libebur128 takes interleaved frames
};

}  // namespace qh
