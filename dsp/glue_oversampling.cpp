#include "dsp/glue_oversampling.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace hsg {

namespace {

// The writable storage behind the read-only views kOSH and kOSP. Only the
// one-time builders below write them.
double gOSH[164];
double gOSP[4][kOSPhaseTaps];
alignas(32) double gOSPT[kOSPhaseTaps][4];
alignas(32) double gOSPV[4][kOSVectorTaps];
alignas(32) double gOSHV[4 * kOSVectorTaps];

// Modified Bessel function of the first kind, order 0, by its power series
// truncated after 40 terms (ample for the window's argument of at most 10).
double besselI0(double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int j = 1; j < 40; ++j) {
        const double q = x / (2.0 * j);
        term *= q * q;
        sum += term;
    }
    return sum;
}

void designPrototype() {
    constexpr int kHalf = 80;
    constexpr double kBeta = 10.0;
    const double pi = std::numbers::pi;
    const double i0Beta = besselI0(kBeta);
    for (int n = 0; n < kOSTaps; ++n) {
        const int m = n - kHalf;
        // Ideal low-pass cut at a quarter of the 4x band.
        const double ideal = (m == 0) ? 0.25 : std::sin(m * pi / 4.0) / (m * pi);
        const double r = static_cast<double>(m) / kHalf;
        const double window = besselI0(kBeta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / i0Beta;
        gOSH[n] = ideal * window;
    }
    for (int n = kOSTaps; n < 164; ++n) gOSH[n] = 0.0;
    // Normalise to unit gain at 0 Hz.
    double sum = 0.0;
    for (int n = 0; n < kOSTaps; ++n) sum += gOSH[n];
    for (int n = 0; n < kOSTaps; ++n) gOSH[n] /= sum;
}

void splitPhases() {
    for (int p = 0; p < 4; ++p)
        for (int j = 0; j < kOSPhaseTaps; ++j) {
            gOSP[p][j] = 4.0 * gOSH[4 * j + p];
            gOSPT[j][p] = gOSP[p][j];
            if (j < kOSVectorTaps) gOSPV[p][j] = gOSP[p][j];
        }
    for (int k = 0; k < 4 * kOSVectorTaps; ++k) gOSHV[k] = gOSH[k + 1];
}

}  // namespace

const double (&kOSH)[164] = gOSH;
const double (&kOSP)[4][kOSPhaseTaps] = gOSP;
const double (&kOSPT)[kOSPhaseTaps][4] = gOSPT;
const double (&kOSPV)[4][kOSVectorTaps] = gOSPV;
const double (&kOSHV)[4 * kOSVectorTaps] = gOSHV;

// std::call_once makes a concurrent caller wait until the first one has
// finished, so no instance can start reading a half-built table.
void osDesign() {
    static std::once_flag done;
    std::call_once(done, designPrototype);
}

void osPoly() {
    osDesign();
    static std::once_flag done;
    std::call_once(done, splitPhases);
}

namespace {

// OsLane::linearFromRows for rows of R samples a run, the divisions by
// constants.
template <int R>
void linearFromRowsOf(double* in, double* res, int newest) {
    // The vector layout keeps the last 40 samples: sample s (-40..-1, before
    // the next run) lies in the run ceil(-s / S) runs back, at s + S a of it.
    constexpr int kKept = 40;
    constexpr int kRun = 8 * R;
    constexpr int kSlots = (kKept + kRun - 1) / kRun;
    constexpr int kStored = kSlots * kRun;  // doubles of history per signal in rows
    // With strips, phases 1..3 in the ring of kSlots + 1 runs (see OsLane).
    constexpr bool kStrips = R == OsLane::kStripRows;
    constexpr int kRing = kSlots + 1;
    constexpr int kStripRow = 8 * (2 * kSlots + 1);
    static_assert(!kStrips || kStored + 3 * R * kStripRow <= OsLane::kResStorage);
    double x[kKept], shaped[4][kKept];
    for (int k = 0; k < kKept; ++k) {
        const int s = k - kKept;
        const int back = (-s + kRun - 1) / kRun;
        const int t = s + kRun * back;
        const int slot = (newest % kSlots - (back - 1) + kSlots) % kSlots;
        const int at = kRun * slot + 8 * (t % R) + t / R;
        x[k] = in[at];
        shaped[0][k] = res[at];
        const int position = (newest % kRing - (back - 1) + kRing) % kRing;
        for (int p = 1; p < 4; ++p)
            shaped[p][k] = kStrips ? res[kStored + kStripRow * (R * (p - 1) + t % R) + 8 * position + t / R]
                                   : res[kStored * p + at];
    }
    for (int k = 0; k < kKept; ++k) {
        in[k] = x[k];
        for (int p = 0; p < 4; ++p) res[kKept * p + k] = shaped[p][k];
    }
}

}  // namespace

void OsLane::linearFromRows() {
    switch (rowLayout) {
        case 4: linearFromRowsOf<4>(in, res, newestRun); break;
        case 8: linearFromRowsOf<8>(in, res, newestRun); break;
        default: break;
    }
    rowLayout = 0;
    newestRun = 0;
}

void OsLane::clear() {
    for (double& v : in) v = 0.0;
    for (double& v : res) v = 0.0;
    inPos = 0;
    resPos = 0;
    rowLayout = 0;
    newestRun = 0;
}

}  // namespace hsg
