/*
 * Feeds planar audio to libebur128 block by block and reads the results back as decibel figures.
 * The library state accumulates over the add() calls, so levels() describes everything added so
 * far.
 */
#include "host/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/host_error.h"

namespace qh {

namespace {

// 1.0 gives 0 dB and 0.5 about -6.02 dB; zero is handled apart as minus infinity.
double toDb(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

}  // namespace

LoudnessMeter::LoudnessMeter(int channels, int sampleRate) : channels_(channels) {
    state_ = ebur128_init(unsigned(channels), static_cast<unsigned long>(sampleRate),
                          EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    if (!state_)
        throw HostError(kExitProcessing, "cannot measure loudness at " + std::to_string(sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter() {
    if (state_) ebur128_destroy(&state_);
}

void LoudnessMeter::add(const float* const* planes, std::size_t frames) {
    const std::size_t ch = std::size_t(channels_);
    // The buffer only grows, so blocks no larger than an earlier one allocate nothing. With 2
    // channels, frame 3 of channel 1 lands at index 7.
    if (interleaved_.size() < frames * ch) interleaved_.resize(frames * ch);
    for (std::size_t c = 0; c < ch; ++c)
        for (std::size_t i = 0; i < frames; ++i) interleaved_[i * ch + c] = planes[c][i];
    ebur128_add_frames_float(state_, interleaved_.data(), frames);
}

Levels LoudnessMeter::levels() const {
    // The loudest channel counts, not a sum. A channel whose query fails is passed over, and if
    // all fail the peak stays 0 and reads as minus infinity.
    double peak = 0, truePeak = 0;
    for (unsigned c = 0; c < unsigned(channels_); ++c) {
        double v = 0;
        if (ebur128_sample_peak(state_, c, &v) == EBUR128_SUCCESS) peak = std::max(peak, v);
        if (ebur128_true_peak(state_, c, &v) == EBUR128_SUCCESS) truePeak = std::max(truePeak, v);
    }
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS) lufs = -HUGE_VAL;
    return {toDb(peak), toDb(truePeak), lufs};
}

}  // namespace qh
