// A stand-in for `quelm demo` until the host exists: renders a short test
// signal (a sung-like harmonic tone with vibrato) through the signal-path
// components built so far and writes it as a 32-bit float WAV file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/biquad.h"

namespace {

// Takes a sample count rather than a frame count from interleaved, and copies header fields
// straight from memory, so the header is valid RIFF only on a little-endian host.
bool writeWavFloat(const std::string& path, const std::vector<float>& interleaved, int channels, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * sizeof(float));
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk header make 36.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);  // IEEE float
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 4));
    u16(static_cast<uint16_t>(channels * 4));
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    const size_t written = std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f);
    // fclose stands first so that the file is closed even after a short write; it also flushes, so
    // a late disk error gives false.
    return std::fclose(f) == 0 && written == interleaved.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "demo-dsp.wav";
    const int rate = 48000;
    const int frames = rate * 3;
    qm::BQ tone[2];
    tone[0].set("hp", rate, 113.7198, 0.0, 1.0354);
    tone[1].set("hs", rate, 4816.871, 6.6059, 0.4936);

    std::vector<float> buf(static_cast<size_t>(frames) * 2);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / double(rate);
        // Vibrato swings 0.3 semitone either way, about 216.2 to 223.9 Hz.
        const double f0 = 220.0 * std::pow(2.0, 0.3 / 12.0 * std::sin(2.0 * M_PI * 5.5 * t));
        // Phase is accumulated because f0 changes per sample; computing it as f0 * t would make
        // the pitch swing grow with t.
        phase += 2.0 * M_PI * f0 / rate;
        double x = 0.0;
        // The 12th harmonic peaks near 2.7 kHz, far below the 24 kHz Nyquist limit, so nothing
        // aliases.
        for (int h = 1; h <= 12; ++h) x += std::sin(h * phase) / h;
        x *= 0.2;
        for (int c = 0; c < 2; ++c) {
            double y = x;
            for (auto& s : tone) y = s.step(y, c);
            buf[static_cast<size_t>(i) * 2 + static_cast<size_t>(c)] = static_cast<float>(y);
        }
    }
    if (!writeWavFloat(out, buf, 2, rate)) {
        std::fprintf(stderr, "dsp_demo: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("wrote %s (%d frames, %d Hz, stereo float)\n", out.c_str(), frames, rate);
    return 0;
}
