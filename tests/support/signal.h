// Test-side signal generators and measurements: what a listener would notice,
// computed independently of the code under test.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace qmtest {

constexpr double kPi = 3.14159265358979323846;

// Level in dB of a linear amplitude, with the product's 1e-20 floor.
double toDb(double v);

// A sine of the given frequency, amplitude and length.
std::vector<double> sine(double freqHz, double sampleRate, size_t frames, double amplitude = 1.0,
                         double phase = 0.0);

// Magnitude of the discrete-time Fourier transform of x at one frequency
// (Goertzel-free direct sum in long double, for impulse responses).
double dtftMagnitude(const std::vector<double>& x, double freqHz, double sampleRate);

// RMS of x[begin, end).
double rms(const std::vector<double>& x, size_t begin, size_t end);

// Peak absolute value of x.
double peakAbs(const std::vector<double>& x);

// Steady-state gain in dB of a mono processor at one frequency: feeds a sine
// for `settleSec` + `measureSec`, compares RMS over the last `measureSec`.
double steadyGainDb(const std::function<double(double)>& process, double freqHz, double sampleRate,
                    double settleSec = 0.5, double measureSec = 0.5, double amplitude = 0.1);

// Samples until the energy decay curve (Schroeder backward integral) of an
// impulse response falls `dropDb` below its start, measured from `fromDb`
// to `fromDb - dropDb` and extrapolated to 60 dB; returns T60 in seconds.
double t60FromImpulse(const std::vector<double>& ir, double sampleRate, double fromDb = -5.0,
                      double dropDb = 20.0);

}  // namespace qmtest
