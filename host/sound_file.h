// Audio files through libsndfile (WAV, AIFF, FLAC and whatever else it
// reads), as planar 32-bit float blocks: the reader picks the one or two
// channels to process, the writer keeps the input's container and sample
// format (float stays float; integer formats keep their bit depth, with TPDF
// dither when the 32-bit float result is reduced to 24 bits or fewer).
//
// Life cycle: open in the constructor (throws HostError naming the file),
// read or write blocks, destroy (closes). One thread per object.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qh {

class SoundReader {
public:
    // pick: zero-based file channels to read, one or two; empty reads every
    // channel of a mono or stereo file and refuses more.
    SoundReader(const std::string& path, const std::vector<int>& pick);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    int channels() const { return int(pick_.size()); }  // channels delivered
    int fileChannels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    int format() const { return info_.format; }
    int64_t frames() const { return info_.frames; }

    // Reads up to `frames` frames into channels() planes; returns the count
    // read (0 at the end). Throws HostError on a read error.
    std::size_t read(float* const* planes, std::size_t frames);

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    std::vector<int> pick_;
    std::vector<float> interleaved_;  // one block of all file channels
};

class SoundWriter {
public:
    // format: libsndfile's format word of the input (container | sample
    // format | endianness).
    SoundWriter(const std::string& path, int format, int sampleRate, int channels);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void write(const float* const* planes, std::size_t frames);
    // Flushes and closes; throws HostError when the data did not all reach the file.
    void close();

    // Bits of the integer sample format, 0 for float and other encodings.
    static int integerBits(int format);

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    int bits_ = 0;  // integer sample width, 0: written as float
    std::vector<uint64_t> ditherState_;  // one generator per channel
    std::vector<float> floatBlock_;      // interleaved block, float formats
    std::vector<int> intBlock_;          // interleaved block, left-justified 32-bit integers
};

}  // namespace qh
