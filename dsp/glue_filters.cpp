/*
 * Does the trigonometry for the filter coefficients here, leaving the header's per-sample steps
 * only sums and products.
 */
#include "dsp/glue_filters.h"

#include <cmath>
#include <numbers>

namespace hsg {

double onePoleGain(double cutoffHz, double sampleRate) {
    // Needs cutoffHz below sampleRate / 2, where tan diverges; at sampleRate / 4, g = 1 and G =
    // 0.5.
    const double g = std::tan(std::numbers::pi * cutoffHz / sampleRate);
    return g / (1.0 + g);
}

void GlueHighPass::design(double sampleRate, double cutoffHz, double alphaDivisor) {
    const double w0 = 2.0 * std::numbers::pi * cutoffHz / sampleRate;
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / alphaDivisor;
    const double a0 = 1.0 + alpha;
    // b0 + b1 + b2 = 0, so a constant input settles to zero.
    b0 = (1.0 + cs) / 2.0 / a0;
    b1 = -(1.0 + cs) / a0;
    b2 = (1.0 + cs) / 2.0 / a0;
    a1 = -2.0 * cs / a0;
    a2 = (1.0 - alpha) / a0;
}

}  // namespace hsg
