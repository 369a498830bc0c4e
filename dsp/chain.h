// qm::Chain: the fixed vocal signal path of one plug-in instance.
//
// Life cycle: construction sets defaults and allocates nothing; `prepare` (on
// the control thread, never while rendering) sizes every ring, designs every
// filter and resets: it is the only call that allocates. `reset` clears all
// signal state. `process` runs one block on the render thread: it never
// allocates, locks or fails. The Engine owns exactly one Chain, always on the
// heap (the pitch corrector's fixed arrays make it several hundred kilobytes).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/chain_levels.h"
#include "dsp/chain_true_peak.h"
#include "dsp/delay_line.h"
#include "dsp/glue.h"
#include "dsp/hall_reverb.h"
#include "dsp/lofi_delay.h"
#include "dsp/pitch_corrector.h"

// The tuning statics are data symbols of the plug-in's shared library.
#define QM_EXPORT __attribute__((visibility("default")))

namespace qm {

// What controls processing. The Engine fills a pending copy from the
// parameters and copies it whole into `Chain::settings` between blocks.
struct ChainSettings {
    bool tuneOn = true;         // "Tune"
    double tuneSpeedMs = 5.0;   // "Tune Speed", ms
    int32_t key = 0;            // 0..11, C..B
    int32_t scale = 0;          // 0 "Minor", 1 "Major", 2 "Chrom"
    double inputDb = 0.0;       // "Input" + 3 dB
    double gateAmt = 0.0;       // 0..1
    bool glueOn = false;
    double glueAmt = 0.1;       // 0..1
    bool reverbOn = true;
    double reverbAmt = 0.06;    // mix 0..1
    bool delayOn = true;
    double delayAmt = 0.05;     // mix 0..1
    int32_t delaySync = 0;      // 0 = 1/4, 1 = 1/8, 2 = dotted 1/8
    double duckAmt = 0.0;       // 0..1
    double outputDb = 0.0;
    double bpm = 120.0;         // host tempo
};

class Chain {
public:
    Chain() = default;

    void prepare(double rate);  // may throw std::bad_alloc
    void design();
    void reset();
    void process(float* const* channels, int frames);

    // The low-latency switch between blocks: the limiter's lookahead becomes 1
    // (on) or its full length (off), its sliding minimum restarts, its line is
    // cleared and the pitch corrector restarts in the matching mode.
    void setLowLatency(bool on);

    // Limiter lookahead at full length for the current rate: 80 at 48 kHz.
    int32_t fullLookahead() const;

    // ---- components ----
    PitchCorrector pitch;
    hsg::Glue glue;
    HallReverb hall;
    LoFiDelay lofi;

    // ---- block meters (dB of attenuation, >= 0), collected by the Engine ----
    float grPunch = 0.0f, grDeess = 0.0f, grLimit = 0.0f, grDuck = 0.0f;
    float grGate = 0.0f;
    float grGlue[3] = {0.0f, 0.0f, 0.0f};  // low, mid, high
    double energyHp = 0.0;     // tone EQ energy after the high-passes
    double energyShelf = 0.0;  // ... and after the high shelf: the "AIR" meter
    float meterNote = -1.0f, meterCents = 0.0f, meterShift = 0.0f;
    // The largest absolute output sample of each channel in the last block
    // (NaN samples passed over; 0 for an empty block), found as the block is
    // written out.
    float outPeak[2] = {0.0f, 0.0f};
    // The limiter's meter works out a dB figure only for gains below
    // limitMeterGain (1: every reduction counts). The Engine lowers it to a
    // gain whose figure its meter slot already holds, so that blocks which
    // cannot raise the slot take no logarithm; limitLowestGain is this
    // block's lowest gain below it (limitMeterGain when none was).
    double limitMeterGain = 1.0;
    double limitLowestGain = 1.0;

    double sampleRate = 48000.0;
    bool lowLatency = false;
    ChainSettings settings;

    // ---- the chain's own filters ----
    BQ toneEq[4];       // hp1, hp, high shelf, bell, in signal order
    BQ deessDetect[2];  // the de-esser detector's band-pass pair, in series
    BQ deessSplit;      // the de-esser's split high-pass: the band it attenuates
    double toneTrim = 1.0;

    // ---- true-peak lookahead limiter ----
    DelayLine lookaheadLine;       // the lookahead: the audio waits here for its gain
    std::vector<double> minGain;   // sliding-minimum ring of target gains...
    std::vector<int32_t> minStamp; // ...and the sample clock at which each entered
    int32_t minHead = 0, minTail = 0, minCap = 0;
    int32_t minClock = 0;          // wraps after 2^31 samples: compared by unsigned difference
    int32_t minWindow = 0;         // lookahead + 1 targets
    int32_t lookahead = 80;

    // ---- dynamics state ----
    double punchEnv = 0.0, punchGr = 0.0, punchClip = 1.0;
    double deessEnv = 0.0, deessGr = 0.0;
    double duckEnv = 0.0, duckGr = 0.0;
    double gateEnv = 0.0, gateGainDb = 0.0;
    double limGain = 1.0;
    alignas(64) double tpHist[32] = {};  // an unused pair, then the 15 driven pairs before the next limiter run
    double tpTaps[3][16] = {};     // interpolation at 7.75, 7.5, 7.25 samples back
    TruePeakKernel truePeak = nullptr;  // the estimate over a run, chosen in `prepare`
    int64_t gateHold = 0;          // samples

    // Envelope level below which a soft-knee law gives exactly 0 dB, for the
    // threshold and knee last seen: while a detector sits clearly under its
    // knee (by a margin far beyond any rounding of the logarithm) its dB
    // figure is not needed. A pure cache: it follows the tuning statics,
    // which are read anew every sample.
    struct KneeFloor {
        double thrDb = std::numeric_limits<double>::quiet_NaN();
        double kneeDb = std::numeric_limits<double>::quiet_NaN();
        double level = 0.0;  // linear envelope, 10^((thrDb - kneeDb) / 20) less 1e-9 of it
        bool below(double envelope, double thr, double knee) {
            if (thr != thrDb || knee != kneeDb) {
                thrDb = thr;
                kneeDb = knee;
                level = std::pow(10.0, (thr - knee) / 20.0) * (1.0 - 1e-9);
            }
            return envelope + 1e-20 < level;
        }
    };
    KneeFloor punchFloor, deessFloor;
    // The linear level 10^(dB/20) of the dB figure last asked for: the gate
    // decides against its threshold on the detector's linear level, and
    // needs the logarithm only near the edge and in the expander's range;
    // the duck needs none where its law is at the floor.
    // A pure cache, like KneeFloor.
    struct LinearLevel {
        double db = std::numeric_limits<double>::quiet_NaN();
        double level = 0.0;
        double of(double figureDb) {
            if (figureDb != db) {
                db = figureDb;
                level = std::pow(10.0, figureDb / 20.0);
            }
            return level;
        }
    };
    LinearLevel gateThrLevel, gateFloorLevel, duckFloorLevel;
    // The level conversions of the compressor, chosen in `prepare` for the
    // processor (the library's log10 and exp, or four at a time).
    ChainLevelKernels levels;

    // ---- smoothed gains (10 ms one-poles) ----
    double inGain = 1.0, outGain = 1.0, reverbSend = 0.06, delaySend = 0.05;

    // ---- tuning statics ----
    // Compressor ("PUNCH"): threshold dB, knee half-width dB, slope (1 - 1/ratio),
    // attack / release / peak-decay times s, make-up dB of the compressed share,
    // compressed share of the parallel mix, output gain dB, clip-guard release s.
    QM_EXPORT static double hcThr, hcKnee, hcSlope, hcAtT, hcRlT, hcDrT, hcMake, hcMix, hcOut, hcLimRel;
    // De-esser: threshold dB, knee half-width dB, slope, peak-decay / attack /
    // release times s, detector band-pass centre Hz and Q, split high-pass Hz.
    QM_EXPORT static double deThr, deKnee, deSlope, dePkT, deAtT, deRlT, deScF, deScQ, deSpF;
    // Limiter: drive dB, ceiling dBFS, attack / release times s.
    QM_EXPORT static double l1GainDb, l1CeilDb, l1AtT, l1RlT;
    // Stage solo: 0 runs the whole chain, 1..7 one stage (see process).
    QM_EXPORT static int dbgOnly;

    // ---- the stages, one call per sample each, public so that tests can
    // drive one stage alone ----

    // Coefficients and targets computed once per block from the rate, the
    // settings and the tuning statics.
    struct BlockCoefs {
        double inTarget, outTarget, reverbTarget, delayTarget;
        double smooth;  // 10 ms one-pole step of the smoothed gains
        bool gateOn;
        double gateThrDb, gateRise, gateFall, gateOpen, gateCloseDbPerSample;
        int64_t gateHoldLen;
        double punchDecay, punchAttack, punchRelease, punchOut, punchClipRelease;
        double deessDecay, deessAttack, deessRelease;
        bool duckOn;
        double duckSlope, duckFloor, duckFall, duckAttack, duckRelease;
        double limDrive, limCeil, limAttack, limRelease;
    };
    // Running maxima of attenuation within one block (dB, from 0).
    struct BlockMax {
        float punch = 0.0f, deess = 0.0f, limit = 0.0f, duck = 0.0f, gate = 0.0f;
        // The lowest limiter gain so far: the dB figure only needs working
        // out when the gain reaches a new low.
        double limitGain = 1.0;
    };

    // The coefficients for the current settings, rate and tuning statics
    // (the cached record: valid until the next call).
    const BlockCoefs& blockCoefs() const;
    BlockCoefs computeBlockCoefs() const;
    // What the block coefficients were last worked out from (every setting,
    // the rate and every tuning static they read) and the result: most
    // blocks change none of them, and the two dozen exponentials cost more
    // than the samples of a short block. A pure cache.
    struct CoefsInputs {
        double v[21];
    };
    struct CoefsCache {
        bool valid = false;
        CoefsInputs inputs{};
        BlockCoefs coefs{};
    };
    mutable CoefsCache coefsCache;
    void runGate(double* x, const BlockCoefs& k, BlockMax& m) { runGate(x, 1, k, m); }
    void runPunch(double* x, const BlockCoefs& k, BlockMax& m) { runPunch(x, 1, k, m); }
    void runToneEq(double* x) { runToneEq(x, 1); }
    void runDeess(double* x, const BlockCoefs& k, BlockMax& m) { runDeess(x, 1, k, m); }
    // The same over n consecutive (left, right) pairs (n <= kLimiterRun), as
    // n calls one after another would go: the detectors and filters in one
    // pass with their states in registers, the dB figures and gains of the
    // whole run in vector passes.
    void runGate(double* pairs, int n, const BlockCoefs& k, BlockMax& m);
    void runPunch(double* pairs, int n, const BlockCoefs& k, BlockMax& m);
    void runToneEq(double* pairs, int n);
    void runDeess(double* pairs, int n, const BlockCoefs& k, BlockMax& m);
    void runGlueTrim(double* x) { runGlueTrim(x, glue.enableSmoothed, glue.amountSmoothed); }
    // The trim for the glue's smoothed on/off and amount as they stood after
    // the glue's step of this sample.
    void runGlueTrim(double* x, double enableSmoothed, double amountSmoothed) {
        runGlueTrim(x, 1, &enableSmoothed, &amountSmoothed);
    }
    // n pairs, with the glue's smoothed on/off and amount after each sample.
    void runGlueTrim(double* pairs, int n, const double* enableSmoothed, const double* amountSmoothed);
    double runDuck(const double* x, const BlockCoefs& k, BlockMax& m) {  // the duck gain
        double gain;
        runDuck(x, 1, k, m, &gain);
        return gain;
    }
    // n pairs: the duck gain of each into gain[0..n).
    void runDuck(const double* pairs, int n, const BlockCoefs& k, BlockMax& m, double* gain);
    void runLimiter(double* x, const BlockCoefs& k, BlockMax& m) { runLimiter(x, 1, k, m); }
    // n consecutive pairs (n <= kLimiterRun): the targets of the whole run
    // first, then the gain motion, as n calls one after another would go.
    static constexpr int kLimiterRun = 64;
    void runLimiter(double* pairs, int n, const BlockCoefs& k, BlockMax& m);
    void endOfBlock(const BlockMax& m);
    // The chunk's ends at a settled gain: n samples of both channels into
    // (left, right) pairs of doubles times gain, non-finite samples as
    // silence; and n pairs times gain back into floats, raising peak[0] and
    // peak[1] to the largest absolute float written to l and r (NaNs passed
    // over). `wide` takes them four at a time in AVX2 registers (the
    // processor must have AVX2): the same conversions, products and peaks,
    // bit for bit.
    static void loadPairs(const float* l, const float* r, double gain, double* pairs, int n, bool wide);
    static void storePairs(const double* pairs, double gain, float* l, float* r, int n, bool wide, float* peak);
};

}  // namespace qm
