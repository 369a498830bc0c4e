// The gate over a run of samples: the detector's serial recurrence in one
// pass, then the dB figures the law needs (four at a time with the vector
// kernels), the gain motion, and the gains of the run. The FX duck's run is
// in chain_duck_run.h.
//
// Decisions stay exactly those of dB(level) against a threshold: the
// detector is compared with the threshold's linear level, and where it lies
// within kEdgeMargin of it the library's logarithm decides, as it always
// has. The dB figure then only shapes a gain that is continuous in it (the
// expander's law), where the vector logarithm's last-place
// rounding stays far inside 1e-12 relative.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/chain.h"
#include "dsp/chain_duck_run.h"
#include "dsp/chain_laws.h"

namespace qm {

using chain_laws::dB;
using chain_laws::fromDb;
using chain_laws::kEdgeMargin;
using chain_laws::peakOf;

namespace {

// Where the gate's detector stands against its threshold.
enum class GateZone : uint8_t {
    Open,     // at or above the threshold
    Expand,   // below it: the expander needs the dB figure
    Floor,    // more than 49 dB below: the expander asks for its -48 dB floor
};

}  // namespace

void Chain::runGate(double* pairs, int n, const BlockCoefs& k, BlockMax& m) {
    if (n <= 0) return;
    if (!k.gateOn) {
        // Switched off while closed: the gain rises along the opening motion
        // and is applied until it is above -0.001 dB; then the stage is idle.
        for (int t = 0; t < n && gateGainDb < -0.001; ++t) {
            double* x = pairs + 2 * t;
            const double p = peakOf(x);
            const double c = p > gateEnv ? k.gateRise : k.gateFall;
            gateEnv = gateEnv * c + (1.0 - c) * p;
            const double d = 0.0;
            gateGainDb = gateGainDb * k.gateOpen + (1.0 - k.gateOpen) * d;
            if (gateGainDb > -0.001) {
                gateGainDb = 0.0;
                return;
            }
            if (gateGainDb < -0.001) {
                const double g = fromDb(gateGainDb);
                x[0] *= g;
                x[1] *= g;
                m.gate = std::max(m.gate, static_cast<float>(-gateGainDb));
            }
        }
        return;
    }

    // The detector (4 ms rise, 15 ms fall) and each sample's zone. The dB
    // figures of the Expand samples are packed for one vector pass.
    GateZone zone[kLimiterRun];
    double levelDb[kLimiterRun];
    double packed[kLimiterRun];  // detector levels that need a dB figure...
    int which[kLimiterRun];      // ...and the sample each belongs to
    const double thr = k.gateThrDb;
    const double thrLevel = gateThrLevel.of(thr);
    const double floorLevel = gateFloorLevel.of(thr - 49.0) * (1.0 - kEdgeMargin);
    const double openAbove = thrLevel * (1.0 + kEdgeMargin), edgeFrom = thrLevel * (1.0 - kEdgeMargin);
    // Both candidate steps of the detector are formed and one kept, so only
    // the multiply and the add are on the recurrence's path: each still
    // env c + (1 - c) p, as a sample at a time has it.
    const double rise = k.gateRise, fall = k.gateFall;
    double env = gateEnv;
    int count = 0;
    bool allOpen = true;
    for (int t = 0; t < n; ++t) {
        const double p = peakOf(pairs + 2 * t);
        const double rising = env * rise + (1.0 - rise) * p;
        const double falling = env * fall + (1.0 - fall) * p;
        env = p > env ? rising : falling;
        const double v = env + 1e-20;
        GateZone z;
        if (v > openAbove)
            z = GateZone::Open;
        else if (v >= edgeFrom)
            z = dB(env) >= thr ? GateZone::Open : GateZone::Expand;  // on the edge: the library decides
        else
            z = v < floorLevel ? GateZone::Floor : GateZone::Expand;
        zone[t] = z;
        allOpen &= z == GateZone::Open;
        if (z == GateZone::Expand) {
            packed[count] = env;
            which[count++] = t;
        }
    }
    gateEnv = env;
    // Open throughout with the gain at 0 dB: the hold restarts every sample
    // and nothing moves.
    if (allOpen && gateGainDb == 0.0) {
        gateHold = k.gateHoldLen;
        return;
    }
    levels.levelsDb(packed, packed, count);
    for (int i = 0; i < count; ++i) levelDb[which[i]] = packed[i];

    // Hold, target and gain motion, sample by sample; the gains that apply
    // are packed for one vector pass, a gain that holds still (the same dB
    // as the sample before: held, or closed at the floor) only once.
    double gainDb = gateGainDb;
    int64_t hold = gateHold;
    int slot[kLimiterRun];  // each sample's gain in packed, or -1 for none
    double lastDb = std::numeric_limits<double>::quiet_NaN();
    int lastSlot = -1;
    double deepest = 0.0;  // the lowest gain applied; its float is the meter's
    count = 0;
    for (int t = 0; t < n; ++t) {
        double d;
        if (zone[t] == GateZone::Open) {
            hold = k.gateHoldLen;
            d = 0.0;
        } else if (hold > 0) {
            --hold;
            d = gainDb;  // the gain holds still
        } else if (zone[t] == GateZone::Floor) {
            d = -48.0;
        } else {
            // 1:2 expander below the threshold, quadratic over the first 2 dB.
            const double below = thr - levelDb[t];
            const double f = below < 2.0 ? below * below / 4.0 : below - 1.0;
            d = std::max(-f, -48.0);
        }

        if (d > gainDb)
            gainDb = gainDb * k.gateOpen + (1.0 - k.gateOpen) * d;
        else if (d < gainDb)
            gainDb = std::max(gainDb - k.gateCloseDbPerSample, d);

        slot[t] = -1;
        if (gainDb < -0.001) {
            if (gainDb != lastDb) {
                packed[count] = gainDb;
                lastDb = gainDb;
                lastSlot = count++;
            }
            slot[t] = lastSlot;
            deepest = std::min(deepest, gainDb);
        }
    }
    gateGainDb = gainDb;
    gateHold = hold;
    // The float of -gainDb rises with -gainDb: the largest float is that of
    // the lowest gain.
    m.gate = std::max(m.gate, static_cast<float>(-deepest));

    if (count == 0) return;
    levels.gainsFromDb(packed, packed, count);
    for (int t = 0; t < n; ++t) {
        if (slot[t] < 0) continue;
        double* x = pairs + 2 * t;
        x[0] *= packed[slot[t]];
        x[1] *= packed[slot[t]];
    }
}

void Chain::runDuck(const double* pairs, int n, const BlockCoefs& k, BlockMax& m, double* gain) {
#if QM_SIMD_X86
    if (levels.level >= simd::Level::Avx512) {
        chain_duck::runAvx512(*this, pairs, n, k, m, gain);
        return;
    }
#endif
    chain_duck::run<0>(*this, pairs, n, k, m, gain);
}

}  // namespace qm
