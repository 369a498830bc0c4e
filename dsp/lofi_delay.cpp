#include "dsp/lofi_delay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qm {

namespace {

constexpr double kHalfPi = 1.57079632679489661923;

// Beats per echo for each division: quarter, eighth, dotted eighth.
double beatsForDivision(int delaySync) {
    switch (delaySync) {
        case 1: return 0.5;
        case 2: return 0.75;
        default: return 1.0;
    }
}

// Linear interpolation between the sample n back and the one n + 1 back.
double tap(const std::vector<double>& ring, int32_t h, int32_t n, double f, int32_t mask) {
    const double a = ring[static_cast<std::size_t>((h - n) & mask)];
    const double b = ring[static_cast<std::size_t>((h - n - 1) & mask)];
    return (1.0 - f) * a + f * b;
}

double colour(LoFiDelay& d, double v, int c) {
    return d.lpC.step(d.lpB.step(d.lpA.step(d.hp.step(v, c), c), c), c);
}

}  // namespace

void LoFiDelay::prepare(double rate) {
    sampleRate = rate;
    echo.allocate(static_cast<int32_t>(std::lround(2.5 * rate)), 16);
    hp.set("hp", rate, 155.0, 0.0, 0.7071);
    lpA.set("lp", rate, 5200.0, 0.0, 0.54);
    lpB.set("lp", rate, 5200.0, 0.0, 1.31);
    lpC.set("lp", rate, 5600.0, 0.0, 0.71);
    glideStep = 1.0 - std::exp(-1.0 / (0.04 * rate));
    delaySamples = 0.5 * rate;
    reset();
}

void LoFiDelay::reset() {
    echo.clear();
    hp.clear();
    lpA.clear();
    lpB.clear();
    lpC.clear();
}

double LoFiDelay::targetDelaySamples(double bpm, int delaySync) const {
    // Constants first: a NaN tempo then falls to 240 bpm instead of poisoning
    // the delay time.
    const double tempo = std::max(40.0, std::min(240.0, bpm));
    const double d = 60.0 / tempo * beatsForDivision(delaySync) * sampleRate - 6.0 * sampleRate / 48000.0;
    return std::max(64.0, std::min(2.4 * sampleRate, d));
}

void LoFiDelay::step(double* x, double mix, double bpm, int delaySync, double duckGain) {
    // The delay time bends towards its target along a 40 ms exponential, so a
    // tempo or division change briefly bends the echo's pitch.
    delaySamples += (targetDelaySamples(bpm, delaySync) - delaySamples) * glideStep;

    // Read before the write: h is the position written on the previous
    // sample, so an input comes back n + 1 samples later (plus the filters).
    const double whole = std::floor(delaySamples);
    const auto n = static_cast<int32_t>(whole);
    const double f = delaySamples - whole;
    const int32_t h = echo.write;
    const double eL = colour(*this, tap(echo.left, h, n, f, echo.mask), 0);
    const double eR = colour(*this, tap(echo.right, h, n, f, echo.mask), 1);

    // Saturated feedback: the ring never holds more than full scale.
    echo.push(std::tanh(x[0] + feedback * eL), std::tanh(x[1] + feedback * eR));

    if (mix <= 1e-5) return;  // dry untouched; ring and filters keep running
    if (mix != lawMix) {
        lawMix = mix;
        lawDry = std::cos(kHalfPi * mix);  // equal-power dry law
        lawWet = std::pow(mix, 0.96);
    }
    const double wet = lawWet * duckGain;
    x[0] = lawDry * x[0] + wet * eL;
    x[1] = lawDry * x[1] + wet * eR;
}

}  // namespace qm
