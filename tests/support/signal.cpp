/*
 * Builds sine test signals and takes level, spectrum and decay measurements from whole vectors by
 * direct summation, with no state kept between calls. steadyGainDb chains the others: a tone from
 * sine goes through the callback sample by sample, and the tails' rms ratio goes to toDb.
 */
#include "tests/support/signal.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qmtest {

// The added 1e-20 keeps silence finite: an input of 0 gives -400 dB.
double toDb(double v) { return 20.0 * std::log10(v + 1e-20); }

std::vector<double> sine(double freqHz, double sampleRate, size_t frames, double amplitude, double phase) {
    std::vector<double> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = amplitude * std::sin(2.0 * kPi * freqHz * static_cast<double>(i) / sampleRate + phase);
    return out;
}

double dtftMagnitude(const std::vector<double>& x, double freqHz, double sampleRate) {
    const long double w = 2.0L * static_cast<long double>(kPi) * freqHz / sampleRate;
    long double re = 0.0L, im = 0.0L;
    for (size_t n = 0; n < x.size(); ++n) {
        const long double ph = w * static_cast<long double>(n);
        re += x[n] * std::cos(ph);
        im -= x[n] * std::sin(ph);
    }
    return static_cast<double>(std::sqrt(re * re + im * im));
}

double rms(const std::vector<double>& x, size_t begin, size_t end) {
    end = std::min(end, x.size());
    // An empty range, or one starting past the end of x, returns 0 instead of dividing by zero.
    if (end <= begin) return 0.0;
    double acc = 0.0;
    for (size_t i = begin; i < end; ++i) acc += x[i] * x[i];
    return std::sqrt(acc / static_cast<double>(end - begin));
}

double peakAbs(const std::vector<double>& x) {
    double p = 0.0;
    for (double v : x) p = std::max(p, std::abs(v));
    return p;
}

double steadyGainDb(const std::function<double(double)>& process, double freqHz, double sampleRate,
                    double settleSec, double measureSec, double amplitude) {
    const auto settle = static_cast<size_t>(settleSec * sampleRate);
    const auto measure = static_cast<size_t>(measureSec * sampleRate);
    const auto in = sine(freqHz, sampleRate, settle + measure, amplitude);
    std::vector<double> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = process(in[i]);
    // The first settle samples are left out of both levels, so the processor's start-up transient
    // doesn't count.
    return toDb(rms(out, settle, in.size()) / rms(in, settle, in.size()));
}

double t60FromImpulse(const std::vector<double>& ir, double sampleRate, double fromDb, double dropDb) {
    std::vector<double> edc(ir.size());
    double acc = 0.0;
    for (size_t i = ir.size(); i-- > 0;) {
        acc += ir[i] * ir[i];
        edc[i] = acc;
    }
    // Silent or empty responses stop here, before edc[0] is read.
    if (acc <= 0.0) return 0.0;
    const double total = edc[0];
    auto timeAt = [&](double db) -> double {
        const double level = total * std::pow(10.0, db / 10.0);
        for (size_t i = 0; i < edc.size(); ++i)
            if (edc[i] <= level) return static_cast<double>(i) / sampleRate;
        return static_cast<double>(edc.size()) / sampleRate;
    };
    // With the defaults the curve is timed at -5 and -25 dB and the difference tripled. A level
    // never reached counts as the end of the response.
    const double t0 = timeAt(fromDb);
    const double t1 = timeAt(fromDb - dropDb);
    return (t1 - t0) * 60.0 / dropDb;
}

}  // namespace qmtest
