/*
 * Turns a filter type name, frequency, gain and Q into the five coefficients of a second-order
 * digital filter. The frequency is limited first, the shared trigonometric terms follow, and the
 * branch matching the name fills an unnormalised set that is finally divided by its leading
 * denominator term. Only coefficients are written here, no signal history.
 */
#include "dsp/biquad.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace qm {

void BQ::set(const char* type, double sampleRate, double freqHz, double gainDb, double Q) {
    double f = freqHz;
    // Stays below Nyquist, where the tangent for K would blow up: at 48 kHz, 30000 Hz becomes
    // 22560 Hz.
    if (f > 0.47 * sampleRate) f = 0.47 * sampleRate;
    if (f < 10.0) f = 10.0;

    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double alpha = sn / (2.0 * Q);
    // A is the square root of the linear gain, so a bell peaks at A * A: 12 dB gives A of about
    // 1.995 and a peak near 3.98.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double K = std::tan(w0 / 2.0);
    const double sqA2alpha = 2.0 * std::sqrt(A) * alpha;

    // A null or unknown type keeps these values, which pass the signal unchanged.
    double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0, na0 = 1.0, na1 = 0.0, na2 = 0.0;
    auto is = [type](const char* name) { return type != nullptr && std::strcmp(type, name) == 0; };

    // The one-pole pair ignores Q and gain; with equal frequencies, hp1 and lp1 outputs sum to the
    // input.
    if (is("hp1")) {
        nb0 = 1.0; nb1 = -1.0; nb2 = 0.0;
        na0 = 1.0 + K; na1 = K - 1.0; na2 = 0.0;
    } else if (is("lp1")) {
        nb0 = K; nb1 = K; nb2 = 0.0;
        na0 = 1.0 + K; na1 = K - 1.0; na2 = 0.0;
    } else if (is("hp")) {
        nb0 = (1.0 + cs) / 2.0; nb1 = -(1.0 + cs); nb2 = (1.0 + cs) / 2.0;
        na0 = 1.0 + alpha; na1 = -2.0 * cs; na2 = 1.0 - alpha;
    } else if (is("lp")) {
        nb0 = (1.0 - cs) / 2.0; nb1 = 1.0 - cs; nb2 = (1.0 - cs) / 2.0;
        na0 = 1.0 + alpha; na1 = -2.0 * cs; na2 = 1.0 - alpha;
    } else if (is("bp")) {
        nb0 = alpha; nb1 = 0.0; nb2 = -alpha;
        na0 = 1.0 + alpha; na1 = -2.0 * cs; na2 = 1.0 - alpha;
    } else if (is("bell")) {
        nb0 = 1.0 + alpha * A; nb1 = -2.0 * cs; nb2 = 1.0 - alpha * A;
        na0 = 1.0 + alpha / A; na1 = -2.0 * cs; na2 = 1.0 - alpha / A;
    } else if (is("ls")) {
        nb0 = A * ((A + 1.0) - (A - 1.0) * cs + sqA2alpha);
        nb1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        nb2 = A * ((A + 1.0) - (A - 1.0) * cs - sqA2alpha);
        na0 = (A + 1.0) + (A - 1.0) * cs + sqA2alpha;
        na1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        na2 = (A + 1.0) + (A - 1.0) * cs - sqA2alpha;
    } else if (is("hs")) {
        nb0 = A * ((A + 1.0) + (A - 1.0) * cs + sqA2alpha);
        nb1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        nb2 = A * ((A + 1.0) + (A - 1.0) * cs - sqA2alpha);
        na0 = (A + 1.0) - (A - 1.0) * cs + sqA2alpha;
        na1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        na2 = (A + 1.0) - (A - 1.0) * cs - sqA2alpha;
    }

    // a1 and a2 keep their denominator sign, so a recurrence has to subtract them.
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

}  // namespace qm
