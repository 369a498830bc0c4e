/*
 * Converts between libsndfile's interleaved frames and the planar float blocks used by the
 * renderer, in steps of at most 4096 frames through buffers sized once in the constructors. The
 * reader extracts the picked channels. The writer either passes floats through or quantises to the
 * integer width itself, with dither state that carries over from block to block. Callers should
 * finish with SoundWriter::close(), since the destructor closes without reporting errors.
 */
#include "host/sound_file.h"

#include <algorithm>
#include <cmath>

#include "host/host_error.h"

namespace qh {

namespace {

constexpr std::size_t kBlockFrames = 4096;

std::string sndfileReason(SNDFILE* file) { return sf_strerror(file); }

// xorshift64*: a fast deterministic generator, enough for dither noise.
double uniform01(uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return double((state * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace

SoundReader::SoundReader(const std::string& path, const std::vector<int>& pick) : path_(path) {
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) throw HostError(kExitBadInput, path + ": cannot read it: " + sndfileReason(nullptr));
    if (pick.empty()) {
        if (info_.channels > 2) {
            // Closed by hand here and below, because the destructor does not run when a
            // constructor throws.
            sf_close(file_);
            file_ = nullptr;
            throw HostError(kExitBadInput, path + ": has " + std::to_string(info_.channels) +
                                               " channels; QUELM processes mono or stereo, so pick one or two "
                                               "of them with --channels (e.g. --channels 1,2)");
        }
        for (int c = 0; c < info_.channels; ++c) pick_.push_back(c);
    } else {
        for (int c : pick) {
            if (c < 0 || c >= info_.channels) {
                sf_close(file_);
                file_ = nullptr;
                // `c` is zero-based while the option counts from 1, hence the + 1.
                throw HostError(kExitUsage, path + ": --channels " + std::to_string(c + 1) + " but the file has " +
                                                std::to_string(info_.channels) + " channel(s)");
            }
        }
        pick_ = pick;
    }
    interleaved_.resize(kBlockFrames * std::size_t(info_.channels));
}

SoundReader::~SoundReader() {
    if (file_) sf_close(file_);
}

std::size_t SoundReader::read(float* const* planes, std::size_t frames) {
    std::size_t done = 0;
    const std::size_t fileChannels = std::size_t(info_.channels);
    while (done < frames) {
        const std::size_t want = std::min(frames - done, kBlockFrames);
        const sf_count_t got = sf_readf_float(file_, interleaved_.data(), sf_count_t(want));
        if (got < 0) throw HostError(kExitBadInput, path_ + ": read error: " + sndfileReason(file_));
        for (std::size_t p = 0; p < pick_.size(); ++p) {
            // Starts at the picked channel and steps over whole frames: channel 2 of a 4-channel
            // file is found at samples 2, 6, 10 and so on.
            const float* src = interleaved_.data() + pick_[p];
            float* dst = planes[p] + done;
            for (sf_count_t i = 0; i < got; ++i) dst[i] = src[std::size_t(i) * fileChannels];
        }
        done += std::size_t(got);
        // A short read is either the end of the file or a failure; only the error state tells them
        // apart.
        if (std::size_t(got) < want) {
            if (sf_error(file_) != SF_ERR_NO_ERROR)
                throw HostError(kExitBadInput, path_ + ": read error: " + sndfileReason(file_));
            break;
        }
    }
    return done;
}

int SoundWriter::integerBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    // Encodings without a plain integer width also end up here; they are given floats and
    // libsndfile converts them.
    default: return 0;
    }
}

SoundWriter::SoundWriter(const std::string& path, int format, int sampleRate, int channels)
    : path_(path), channels_(channels), bits_(integerBits(format)) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info))
        throw HostError(kExitProcessing, path + ": this file format cannot be written with " +
                                             std::to_string(channels) + " channel(s) at " +
                                             std::to_string(sampleRate) + " Hz");
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) throw HostError(kExitProcessing, path + ": cannot write it: " + sndfileReason(nullptr));
    // The float formats' PEAK chunk carries a time stamp; without it the same audio gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Fixed seeds make the dither, and so the output, repeatable; a different one per channel
    // keeps the channels' noise from being identical.
    for (int c = 0; c < channels; ++c) ditherState_.push_back(0x9E3779B97F4A7C15ULL + uint64_t(c) * 0x632BE59BD9B4E019ULL);
    if (bits_) intBlock_.resize(kBlockFrames * std::size_t(channels));
    else floatBlock_.resize(kBlockFrames * std::size_t(channels));
}

SoundWriter::~SoundWriter() {
    if (file_) sf_close(file_);
}

void SoundWriter::write(const float* const* planes, std::size_t frames) {
    const std::size_t ch = std::size_t(channels_);
    for (std::size_t start = 0; start < frames; start += kBlockFrames) {
        const std::size_t n = std::min(kBlockFrames, frames - start);
        sf_count_t written;
        if (bits_) {
            // Quantise to `bits_` bits and left-justify in 32 bits, libsndfile's int convention.
            const double scale = std::ldexp(1.0, bits_ - 1);
            // For 16 bits the scale is 32768, the range -32768 to 32767 and the shift 16. A sample
            // of 0.5 becomes 16384 before dither, and 1.0 would become 32768, one too many, which
            // the clamp lowers to 32767.
            const double lo = -scale, hi = scale - 1;
            const int shift = 32 - bits_;
            for (std::size_t c = 0; c < ch; ++c) {
                uint64_t& state = ditherState_[c];
                for (std::size_t i = 0; i < n; ++i) {
                    double v = double(planes[c][start + i]) * scale;
                    // TPDF of +-1 LSB: the difference of two uniform values. Not at 32 bits,
                    // which hold every 32-bit float sample below full scale exactly enough.
                    if (bits_ < 32) v += uniform01(state) - uniform01(state);
                    // Clamping comes after the dither, which could otherwise push a sample near
                    // full scale out of range.
                    const double q = std::clamp(std::nearbyint(v), lo, hi);
                    // Multiplies instead of shifting `q` itself, since a left shift of a negative
                    // value is undefined before C++20.
                    intBlock_[i * ch + c] = int(int64_t(q) * (int64_t(1) << shift));
                }
            }
            written = sf_writef_int(file_, intBlock_.data(), sf_count_t(n));
        } else {
            for (std::size_t c = 0; c < ch; ++c)
                for (std::size_t i = 0; i < n; ++i) floatBlock_[i * ch + c] = planes[c][start + i];
            written = sf_writef_float(file_, floatBlock_.data(), sf_count_t(n));
        }
        if (written != sf_count_t(n))
            throw HostError(kExitProcessing, path_ + ": write error: " + sndfileReason(file_));
    }
}

void SoundWriter::close() {
    if (!file_) return;
    sf_write_sync(file_);
    const int status = sf_close(file_);
    // Cleared before the throw so that the destructor does not close the handle again. The reason
    // is looked up by number because the handle is gone.
    file_ = nullptr;
    if (status != 0) throw HostError(kExitProcessing, path_ + ": write error: " + sf_error_number(status));
}

}  // namespace qh
