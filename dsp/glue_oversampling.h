// The glue's 4x oversampling: one process-wide linear-phase FIR prototype
// (`kOSH`), its four polyphase interpolation branches (`kOSP`), and the
// per-lane step that interpolates one base-rate sample into four, shapes
// each, and decimates back to one.
//
// Life cycle: `osPoly` (reached from the glue's prepare; it runs `osDesign`
// first) builds both tables exactly once per process, safely from any number
// of threads at once; afterwards they are read-only. An `OsLane` is cleared
// by `clear` and run by `step`, which never allocates or fails.
#pragma once

namespace hsg {

// 161 taps of a Kaiser-windowed low-pass at the 4x rate, cut off at the
// base-rate Nyquist frequency, unit gain at DC; entries 161..163 are zero so
// the table splits evenly into four phases of 41 taps.
constexpr int kOSTaps = 161;
constexpr int kOSPhaseTaps = 41;
extern const double (&kOSH)[164];
// kOSP[p][j] = 4 * kOSH[4j + p]: phase p of the interpolator (the factor 4
// restores the gain lost by inserting three zeros between input samples).
extern const double (&kOSP)[4][kOSPhaseTaps];

// Designs the prototype into kOSH; only the first call in the process works.
void osDesign();
// Splits the prototype into kOSP (running osDesign first if needed); only
// the first call in the process works. Every caller returns after both
// tables are complete.
void osPoly();

// One oversampled signal lane. The round trip delays by exactly 40
// base-rate samples at any rate: 20 for the interpolator's centre tap and
// 20 for the decimator's.
struct OsLane {
    // The last 41 inputs, each stored twice (at i and i + 41) so that 41
    // consecutive entries can be read from any start without a wrap test.
    double in[2 * kOSPhaseTaps] = {};
    // The last 165 shaped 4x-rate values, stored twice the same way.
    double res[2 * 165] = {};
    int inPos = 0;   // newest input; counts down 40..0, then wraps to 40
    int resPos = 0;  // newest shaped value; counts down 164..0, then wraps to 164

    void clear();

    // One base-rate sample u through interpolation, `shape` at each of the
    // four 4x-rate samples, and decimation. Returns the decimated shaped
    // signal, aligned with u as it was 40 samples ago.
    template <class Shape>
    double step(double u, const Shape& shape) {
        inPos = (inPos == 0) ? kOSPhaseTaps - 1 : inPos - 1;
        in[inPos] = u;
        in[inPos + kOSPhaseTaps] = u;
        const double* x = in + inPos;  // x[j]: the input j samples old

        for (int p = 0; p < 4; ++p) {
            const double* taps = kOSP[p];
            double y = 0.0;
            for (int j = 0; j < kOSPhaseTaps; ++j) y += taps[j] * x[j];
            resPos = (resPos == 0) ? 164 : resPos - 1;
            const double v = shape(y);
            res[resPos] = v;
            res[resPos + 165] = v;
        }

        // res[resPos + 3] is phase 0 of this sample; the prototype is
        // symmetric, so pair the taps around the centre res[resPos + 83].
        const double* r = res + resPos + 3;
        double z = 0.0;
        for (int k = 0; k < 80; ++k) z += kOSH[k] * (r[k] + r[160 - k]);
        z += kOSH[80] * r[80];
        return z;
    }
};

}  // namespace hsg
