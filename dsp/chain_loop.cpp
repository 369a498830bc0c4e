// The per-block loop of the vocal chain, in signal order: input gain, gate,
// pitch corrector, PUNCH compressor, tone EQ, de-esser, glue with its level
// trim, FX duck, hall reverb, lo-fi delay, true-peak limiter, output gain.
//
// In normal running the block goes through in chunks of up to kChunk
// samples, one stage (or group of small stages) over the whole chunk before
// the next: each stage's rings and state stay in the cache while it runs, and
// a stage's work on one sample can overlap the next sample's. Every stage
// still sees exactly the samples, in the order, that a sample-by-sample loop
// gives it, so the output is the same bit for bit. The stage-solo switch is
// read for every sample: a chunk ends where it is found non-zero, and solo
// samples run one at a time.
#include <cmath>

#include "dsp/chain.h"

namespace qm {

namespace {

constexpr int kChunk = 64;  // samples per stage pass: 4 kB of buffers on the stack
static_assert(kChunk <= Chain::kLimiterRun);

// A non-finite input sample (NaN or infinity, which upstream plug-ins do
// produce) would poison every filter, the reverb and the delay for good; it
// is replaced by silence, so one bad sample costs one sample.
inline double finiteOrZero(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

}  // namespace

void Chain::process(float* const* channels, int frames) {
    const ChainSettings& s = settings;
    const BlockCoefs k = blockCoefs();
    BlockMax m;
    float* left = channels[0];
    float* right = channels[1];

    // The chunk's working pairs, and per sample the smoothed reverb mix,
    // delay mix and output gain, and the duck gain of the effects.
    alignas(16) double x[kChunk][2];
    double reverbMix[kChunk], delayMix[kChunk], outMix[kChunk], duck[kChunk];
    // The glue's smoothed on/off and amount after each sample, for its trim.
    double glueOn[kChunk], glueAmount[kChunk];

    auto smoothGains = [&] {
        inGain += (k.inTarget - inGain) * k.smooth;
        outGain += (k.outTarget - outGain) * k.smooth;
        reverbSend += (k.reverbTarget - reverbSend) * k.smooth;
        delaySend += (k.delayTarget - delaySend) * k.smooth;
    };

    int i = 0;
    while (i < frames) {
        const int solo = dbgOnly;
        if (solo != 0) {
            // Stage solo: one stage between the input and output gains.
            smoothGains();
            double y[2] = {inGain * finiteOrZero(left[i]), inGain * finiteOrZero(right[i])};
            switch (solo) {
                case 1: pitch.step(y, s.tuneOn, s.key, s.scale); break;
                case 2: runPunch(y, k, m); break;
                case 3: runToneEq(y); break;
                case 4: runDeess(y, k, m); break;
                case 5: hall.step(y, reverbSend, 1.0); break;
                case 6: lofi.step(y, delaySend, s.bpm, s.delaySync, 1.0); break;
                case 7: runLimiter(y, k, m); break;
                default: break;
            }
            left[i] = static_cast<float>(y[0] * outGain);
            right[i] = static_cast<float>(y[1] * outGain);
            ++i;
            continue;
        }

        int n = 1;  // this chunk: the samples up to the next solo one
        while (n < kChunk && i + n < frames && dbgOnly == 0) ++n;
        float* inL = left + i;
        float* inR = right + i;

        for (int j = 0; j < n; ++j) {
            smoothGains();
            reverbMix[j] = reverbSend;
            delayMix[j] = delaySend;
            outMix[j] = outGain;
            x[j][0] = inGain * finiteOrZero(inL[j]);
            x[j][1] = inGain * finiteOrZero(inR[j]);
            runGate(x[j], k, m);
        }
        pitch.process(&x[0][0], n, s.tuneOn, s.key, s.scale);
        runPunch(&x[0][0], n, k, m);
        runToneEq(&x[0][0], n);
        runDeess(&x[0][0], n, k, m);
        glue.process(&x[0][0], n, glueOn, glueAmount);
        for (int j = 0; j < n; ++j) {
            runGlueTrim(x[j], glueOn[j], glueAmount[j]);
            duck[j] = runDuck(x[j], k, m);
        }
        hall.process(&x[0][0], reverbMix, duck, n);
        lofi.process(&x[0][0], delayMix, s.bpm, s.delaySync, duck, n);
        runLimiter(&x[0][0], n, k, m);
        for (int j = 0; j < n; ++j) {
            inL[j] = static_cast<float>(x[j][0] * outMix[j]);
            inR[j] = static_cast<float>(x[j][1] * outMix[j]);
        }
        i += n;
    }
    endOfBlock(m);
}

}  // namespace qm
