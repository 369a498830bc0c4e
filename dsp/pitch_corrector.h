// qm::PitchCorrector: automatic pitch correction of the lead voice towards
// the notes of a key and scale, by a two-head variable delay line.
//
// Life cycle: construction sets defaults; `prepare` sizes everything for a
// rate and resets; `reset` clears the signal state (never the key histogram);
// `step` runs one stereo frame and `process` a run of frames on the audio
// thread, with the same result. All buffers are fixed arrays inside the
// object (about 350 kB: keep it on the heap); nothing here allocates, locks
// or fails. Fields are public so that the chain, the engine and tests can
// read them; only the member functions write them.
#pragma once

#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/pitch_difference.h"
#include "dsp/pitch_ratio.h"
#include "dsp/simd_pair.h"

namespace qm {

// What one `analyze` did.
struct PitchAnalysis {
    enum class Outcome { Unvoiced, Held, Accepted };
    Outcome outcome = Outcome::Unvoiced;
    double f0Hz = 0.0;  // detected (and octave-guarded) frequency; 0 when unvoiced by the gate
    double pick = 1.0;  // normalised difference at the chosen lag: 0 = perfectly periodic
};

struct PitchCorrector {
    // Ring buffers share one write position; 16384 covers the longest head
    // delay (16368) plus the interpolator's neighbours.
    static constexpr int kRingSize = 16384;
    static constexpr int kRingMask = kRingSize - 1;
    static constexpr double kMinHeadDelay = 4.0;
    static constexpr double kMaxHeadDelay = 16368.0;
    static constexpr int kMaxLagCap = 2040;
    static constexpr int kCmndfSize = 2048;
    // The single-precision copy of the detection band keeps this many newest
    // samples contiguous: more than the longest window plus lag (1920 + 2040).
    static constexpr int kBandFloatSize = 4096;
    // The level and sibilance sums read only the newest `energyWin` (at most
    // 1536) samples of the two high-passed signals.
    static constexpr int kEnergyRingSize = 2048;
    // `process` moves the heads, then reads, this many frames at a time.
    static constexpr int kReadChunk = 64;

    // Scale masks, index = semitones above the key, 1 = in the scale.
    static constexpr unsigned char kMin[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};  // natural minor
    static constexpr unsigned char kMaj[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};

    PitchCorrector();

    // Sizes, filters and coefficients for the rate (at least 22050 Hz), then `reset`.
    void prepare(double rate);
    // Clears rings, filters, detector and read heads; keeps sizes, coefficients,
    // the retune speed, the latency mode and the key histogram.
    void reset();
    // Low-latency mode (shorter nominal delay); a change restarts the corrector.
    void setLowLat(bool lowLatency);
    // The nominal delay (the latency) in either mode at the prepared rate; pure,
    // so a control thread may ask it while audio runs.
    int baseDelayFor(bool lowLatency) const;
    // Retune speed in ms, clamped to [0, 50]; the smoothing itself is not reset.
    void setSpeed(double ms);

    // One frame: frame[0], frame[1] (left, right) are replaced by the corrected
    // pair, `baseDelay` samples late. key 0..11 (C..B); scale 0 minor, 1 major,
    // 2 chromatic. Returns true on the samples where a pitch analysis ran.
    bool step(double* frame, bool tuneOn, int key, int scale);
    // n frames (interleaved left, right) replaced in place, exactly as n calls
    // of `step` would; the conditioning runs over each stretch up to the next
    // analysis before the read heads do.
    void process(double* pairs, int n, bool tuneOn, int key, int scale);

    // One pitch detection on the newest samples; `step` calls it every `hop`.
    PitchAnalysis analyze(int key, int scale);

    static bool inScale(int note, int key, int scale);
    // The in-scale note nearest to the MIDI pitch p (the lower one on a tie);
    // with `hysteresis`, `heldNote` counts 0.06 semitones nearer than it is.
    static int snapToScale(double p, int key, int scale, bool hysteresis, int heldNote);
    // Length in samples of a splice from head delay `delay` in `direction`
    // (+1 = further back, -1 = forward): one period, refined by correlation.
    double findBestSpliceJump(double delay, double direction) const;

    // --- sizes, from `prepare` (values at 48 kHz) ---
    double sampleRate = 48000.0;
    int anaWin = 480;        // analysis window, samples
    int hop = 96;            // samples between analyses
    int energyWin = 384;     // level and sibilance window, samples
    int minLag = 48;         // shortest period searched (about 1000 Hz)
    int maxLag = 686;        // longest period searched (about 70 Hz)
    int decim = 2;           // sub-sampling of the difference window
    int spliceWin = 64;      // correlation segment length, samples
    int spliceSearch = 8;    // half-width of the splice search, samples
    bool lowLat = false;
    int baseDelay = 448;     // nominal delay = latency, samples
    // The difference-function kernel for this processor, chosen in `prepare`
    // (all kernels give bit-identical sums).
    PitchDifferenceKernel differenceKernel = pitchDifference;
    // The kernel for a run of pitch ratios, likewise (bit-identical to `pitchRatio`).
    PitchRatioKernel ratioKernel = pitchRatios;
    // Interpolated reads of both input rings at a run of head delays, one per
    // frame from write position w0 on; out gets the {left, right} pairs.
    // Every kernel gives exactly the single read's result.
    using HeadReadKernel = void (*)(const double* left, const double* right, int w0, const double* delays, int n,
                                    double* out);
    HeadReadKernel headReadKernel = nullptr;

    // --- conditioning ---
    BQ bandHp, bandLp;           // 65 Hz high-pass, 1100 Hz low-pass: the detection band
    double hpLowCoef = 0.0;      // R1 = exp(-2*pi*65/fs)
    double hpHighCoef = 0.0;     // R2 = exp(-2*pi*3500/fs)
    double hpLowPrevIn = 0.0, hpLowOut = 0.0;    // one-pole high-pass states
    double hpHighPrevIn = 0.0, hpHighOut = 0.0;
    int writePos = 0;            // ring index of the newest sample
    int hopCount = 0;
    int64_t samplesSeen = 0;     // samples since the last reset

    // --- detector state ---
    double levelDb = -120.0;     // level of the last analysis, dB
    bool voiced = false;
    double lastFreq = 0.0;       // last accepted frequency, Hz
    double period = 240.0;       // last accepted period, samples
    int targetNote = -1;         // snapped MIDI note
    double correction = 0.0;     // target - detected, semitones, within +-3
    double smoothedShift = 0.0;  // correction after the retune smoothing, semitones
    double jumpCandidate = 0.0;  // frequency awaiting confirmation, Hz
    bool jumpPending = false;
    double speedMs = 5.0;
    double coefSpeed = 0.0;      // c = exp(-1/(T*fs)) with T the retune time
    double coefNoteChange = 0.0; // the same with a 38 % longer T
    double coefNow = 0.0;
    PitchAnalysis lastAnalysis;

    // --- read side ---
    double headDelay = 448.0;    // main (incoming) head, samples back from the newest input
    double oldHeadDelay = 448.0; // outgoing head during a crossfade
    bool xfading = false;
    double xfadePos = 0.0;       // samples since the crossfade started
    double xfadeLen = 120.0;     // crossfade length, samples

    // --- values for the meters and the key suggestion (consecutive floats) ---
    float meterNote = -1.0f;     // target MIDI note, -1 = none
    float meterCents = 0.0f;     // sung pitch - target, cents
    float meterShift = 0.0f;     // correction, semitones
    double pitchClassHist[12] = {};  // decaying histogram of sung pitch classes, 0 = C
    double voicedSeconds = 0.0;      // analysis time that fed the histogram, s
    double histDecay = 1.0;          // per contribution: 2^(-hop/(45*fs)), a 45 s half-life

    // --- buffers ---
    // Raw input, indexed by writePos. The splice search reads the mono sum
    // (L+R)/2 from these two, so it needs no ring of its own; the detector's
    // signals (the detection band, the mono sum above 65 Hz and above
    // 3500 Hz) live only in the two short rings below, which are all that
    // the analysis reads.
    double inL[kRingSize] = {};    // raw input, left
    double inR[kRingSize] = {};    // raw input, right
    // {mono above 65 Hz (level), mono above 3500 Hz (sibilance)} per sample,
    // newest at hpPos, which counts down and wraps.
    double hpPairs[kEnergyRingSize][2] = {};
    int hpPos = 0;
    // The difference by lag, then its cumulative-mean normalisation, both
    // worked out upwards only as far as the last analysis read them: lags 1 ..
    // normalisedLags - 1 hold normalised values, those up to summedLags - 1
    // the difference; the higher ones are left from earlier analyses.
    double cmndf[kCmndfSize] = {};
    int normalisedLags = 0;
    int summedLags = 0;
    // The detection band in single precision for the difference sums, newest
    // first from bandFloatPos: each sample is stored twice (at i and i + 4096), so the
    // newest 4096 always lie contiguous and the sums read them in place
    // instead of copying a snapshot every hop.
    float bandFloat[2 * kBandFloatSize] = {};
    int bandFloatPos = 0;  // index of the newest sample; counts down 4095..0 and wraps

private:
    void computeRetuneCoefficients();
    PitchAnalysis markUnvoiced();
    // The read side's moving state, copied out of the fields for a run of
    // frames so that it stays in registers (the ring writes could alias it).
    struct Heads {
        int writePos;
        int64_t samplesSeen;
        double headDelay, oldHeadDelay, xfadePos, xfadeLen;
        bool xfading;
    };
    // What the read side reads but never changes between two analyses.
    struct HeadLimits {
        double nominal;        // baseDelay
        double lower, upper;   // the window around it that a head may roam before a splice
        int64_t history;       // samples needed before the first splice
        double spliceFade;     // crossfade length of a splice, samples
        double homeFade;       // crossfade length of the return home, samples
        bool drift;            // tune on, no pitch and under -54 dB: the head creeps home
        double chunkReach;     // how much further back any head can be after 64 frames, samples
    };
    // What one frame plays: the plain delay, one head, or a crossfade of two.
    struct ReadPlan {
        enum class Kind { Plain, Single, Crossfade };
        Kind kind;
        double delay;     // the main head
        double oldDelay;  // the outgoing head of a crossfade
        double fade;      // its raised-cosine weight of the main head
    };
    // The conditioning's moving state, likewise; the two one-pole
    // high-passes as {65 Hz, 3500 Hz} pairs, side by side in one register.
    struct Conditioner {
        BQ hp, lp;
        simd::Pair coefs, prevIns, outs;
        int bandFloatPos, hpPos;
    };
    Heads heads() const;
    void keep(const Heads& h);
    Conditioner conditioner() const;
    void keep(const Conditioner& c);
    HeadLimits headLimits(bool tuneOn) const;

    void readHead(int w, double delay, double& left, double& right) const;
    static void readHeads(const double* left, const double* right, int w0, const double* delays, int n, double* out);
#if QM_SIMD_X86
    static void readHeadsAvx2(const double* left, const double* right, int w0, const double* delays, int n,
                              double* out);
    static void readHeadsAvx512(const double* left, const double* right, int w0, const double* delays, int n,
                                double* out);
#endif
    void condition(Conditioner& c, double left, double right);
    void finishHop(bool tuneOn, int key, int scale);
    double smoothingDrive(bool tuneOn) const;
    double smoothShift(bool tuneOn);
    void moveHeads(Heads& h, const HeadLimits& limits, bool tuneOn, double shift, double ratio, ReadPlan& plan) const;
    void play(const ReadPlan& plan, int w, double* frame) const;
    void resynthesize(Heads& h, const HeadLimits& limits, double* frame, bool tuneOn, double shift, double ratio);
    void resynthesizeOne(double* frame, bool tuneOn, double shift, double ratio);
    void runStretch(double* frames, int n, bool endsHop, bool tuneOn, int key, int scale);
    // The stretch as the processor runs it best (chosen in `prepare`; the
    // same result from each).
    using StretchRunner = void (PitchCorrector::*)(double* frames, int n, bool endsHop, bool tuneOn, int key,
                                                   int scale);
    StretchRunner stretchRunner = &PitchCorrector::runStretchPortable;
    void runStretchPortable(double* frames, int n, bool endsHop, bool tuneOn, int key, int scale);
#if QM_SIMD_X86
    void runStretchAvx2(double* frames, int n, bool endsHop, bool tuneOn, int key, int scale);
    void runStretchAvx512(double* frames, int n, bool endsHop, bool tuneOn, int key, int scale);
#endif
    double spliceJump(int w, double delay, double direction) const;
    double monoAt(int index) const;
};

}  // namespace qm
