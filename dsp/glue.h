// hsg::Glue: the optional "GLUE" stage of the vocal chain, a three-band
// parallel compressor with stereo-linked detection whose bands also get a
// little 4x-oversampled saturation. One amount moves every band's mix,
// threshold offset and drive; `enable` fades the whole stage in and out.
//
// Life cycle: construction sets defaults and holds every ring as a fixed
// array; `prepare(sampleRate)` builds the shared oversampling tables once per
// process and designs the coefficients, then resets; `reset` clears without
// allocating; `step` runs one stereo sample in place and never fails. The
// chain prepares and resets while no audio runs; `step` runs on the audio
// thread. The stage always delays by exactly kDelay samples, on or off.
#pragma once

#include "dsp/glue_gain.h"
#include "dsp/glue_kernels.h"
#include "dsp/glue_oversampling.h"

namespace hsg {

struct Glue {
    // Latency of the stage in samples at every rate and in every state: the
    // oversampling round trip, to which every other path is aligned.
    static constexpr int kDelay = 40;

    // Inputs, written by the engine between blocks.
    double enable = 0.0;  // 1.0 when the glue is switched on, else 0.0
    double amount = 0.5;  // glue amount, 0..1
    // Largest gain reduction per band (0 low, 1 mid, 2 high) in dB since the
    // chain last read and zeroed it.
    float grDb[kGlueBands] = {0.0f, 0.0f, 0.0f};
    // 10 ms smoothed copies of enable and amount (the chain's post-glue trim
    // follows them).
    double enableSmoothed = 0.0;
    double amountSmoothed = 0.5;

    void prepare(double sampleRate);
    // Clears all signal state and snaps the smoothed values to their
    // targets. Leaves grDb alone.
    void reset();
    // frame: {left, right}, replaced by the output pair.
    void step(double* frame);
    // `frames` stereo pairs (left, right, left, right, ...) in place: exactly
    // what `step` on each pair in turn gives, bit for bit, in less time. When
    // given, enableAfter[i] and amountAfter[i] receive enableSmoothed and
    // amountSmoothed as they stand after pair i (the chain's post-glue trim
    // follows them sample by sample).
    void process(double* pairs, int frames, double* enableAfter = nullptr, double* amountAfter = nullptr);

  private:
    void clearSignalState();
    // True when the 10 ms smoothing of value towards target no longer moves it.
    bool settledAt(double value, double target) const;
    // n samples of the bypass: the plain delay, the on/off at 0 and the
    // amount still smoothed (`step` runs it for one sample).
    void runBypassed(double* pairs, int n, double* enableAfter, double* amountAfter);
    // Up to kGlueMaxRun pairs while switched on (enable >= 0.5).
    void processOn(double* pairs, int n, double* enableAfter, double* amountAfter);
    // processOn's output pass when no saturator switches on or off inside
    // the block; running[b]: band b's saturator is on.
    void mixSteady(double* pairs, int n, const bool (&running)[kGlueBands]);
    // mixSteady for one set of running saturators, bit b of Running for band
    // b, so that the per-band choices vanish from the sample loop.
    template <unsigned Running>
    void mixSteadyFor(double* pairs, int n);
    // processOn's output pass for a block at amount 0: every factor 1, no
    // saturator.
    void mixDry(double* pairs, int n);
    // Band b's saturator residue z (both channels, kDelay samples late)
    // through the band's residue filter.
    void filterResidue(int b, const double z[2], double out[2]);

    // Coefficients (prepare).
    GlueSplitCoefs split;        // the three band splits; the residue filters share their corners
    GlueDetectorCoefs detector;  // attack, release and smoothing per band
    double k10 = 0.0;  // 10 ms smoothing of enable and amount
    // The gain computer and the saturation for this processor (prepare).
    GlueKernels kernels = glueKernels(qm::simd::Level::Portable);

    // Signal state. In every array the last index is the channel (0 left,
    // 1 right) so that both channels of one stage sit side by side.
    struct SignalState {
        GlueSplitState split;  // the three band splits
        // Residue filters [band][stage]: low LP200 then LP2200, mid HP200
        // then LP2200, high HP2200 (stage 1 unused).
        double residue[kGlueBands][2][2];
        GlueEnvelopes env;  // detector envelopes per band, shared by both channels
        // kDelay-sample rings indexed by ringPos. bandDelay holds each gained
        // audio band until the saturator's residue for it comes out of the
        // lane; postGain holds each band's post-saturation factor for the same
        // residue (shared by both channels).
        double bandDelay[kDelay][kGlueBands][2];
        double postGain[kDelay][kGlueBands];
        OsLane lane[kGlueBands][2];  // one oversampled saturator per band and channel
    };
    SignalState st{};
    // The input, kDelay samples back: the dry side of the on/off fade and the
    // whole output while bypassed. Survives bypass and re-entry.
    double dryIn[kDelay][2] = {};
    int ringPos = 0;  // common index of the kDelay-sample rings
    // Set while bypassed: the next active sample starts from cleared state.
    bool stale = false;

    // Working space of `process`, one entry per sample of a block (kept here
    // rather than on the audio thread's stack).
    struct BlockScratch {
        double audio[kGlueMaxRun][kGlueBands][2];   // audio split
        double detect[kGlueMaxRun][kGlueBands][2];  // detector split
        double sat[kGlueMaxRun][kGlueBands][2];     // saturation split, then the saturators' inputs
        double residue[kGlueMaxRun][kGlueBands][2]; // the saturators' residues, 40 samples late
        GlueRow rows[kGlueMaxRun];                  // the table row of each sample (or one for all)
        double enableSmoothed[kGlueMaxRun];         // as each sample uses it
        GlueBandGains gains[kGlueMaxRun];
    };
    BlockScratch block{};
};

}  // namespace hsg
