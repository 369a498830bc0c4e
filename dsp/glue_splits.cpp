#include "dsp/glue_splits.h"

#include <algorithm>

namespace hsg {

void GlueSplitCoefs::design(double sampleRate) {
    g120 = onePoleGain(120.0, sampleRate);
    g160 = onePoleGain(160.0, sampleRate);
    g200 = onePoleGain(200.0, sampleRate);
    g1800 = onePoleGain(1800.0, sampleRate);
    g2200 = onePoleGain(2200.0, sampleRate);
    g3200 = onePoleGain(3200.0, sampleRate);

    // Fourth-order Butterworth high-pass as two sections with Q = 0.5411961
    // and 1.30656296 (alpha = sin(w0) / 2Q), kept below Nyquist at low rates.
    const double highCornerHz = std::min(0.45 * sampleRate, 3200.0);
    detectHigh[0].design(sampleRate, highCornerHz, 1.0823922);
    detectHigh[1].design(sampleRate, highCornerHz, 2.61312592);
}

void glueSplit(const GlueSplitCoefs& k, GlueSplitState& s, const double x[2], double audio[kGlueBands][2],
               double detect[kGlueBands][2], double sat[kGlueBands][2]) {
    // Both channels side by side: each lane does the one-channel arithmetic.
    using qm::simd::storePair;
    const Pair in = qm::simd::loadPair(x);

    // Audio split: the three bands add up to the input exactly.
    const Pair below1800 = onePoleLp(s.audio[0], in, k.g1800);
    const Pair low = onePoleLp(s.audio[1], below1800, k.g160);
    storePair(audio[0], low);
    storePair(audio[1], below1800 - low);
    storePair(audio[2], in - below1800);

    // Detector split: steeper bands, so each gain follows its own range.
    storePair(detect[0], onePoleLp(s.detectLow[1], onePoleLp(s.detectLow[0], in, k.g120), k.g120));
    Pair m = onePoleHp(s.detectMid[0], in, k.g120);
    m = onePoleHp(s.detectMid[1], m, k.g120);
    m = onePoleLp(s.detectMid[2], m, k.g3200);
    storePair(detect[1], onePoleLp(s.detectMid[3], m, k.g3200));
    const Pair h = k.detectHigh[0].step(in, s.detectHighZ[0][0], s.detectHighZ[0][1]);
    storePair(detect[2], k.detectHigh[1].step(h, s.detectHighZ[1][0], s.detectHighZ[1][1]));

    // Saturation split: what each band's saturator is fed.
    Pair l = onePoleLp(s.satLow[0], in, k.g200);
    l = onePoleLp(s.satLow[1], l, k.g2200);
    l = onePoleLp(s.satLow[2], l, k.g200);
    storePair(sat[0], onePoleLp(s.satLow[3], l, k.g2200));
    Pair md = onePoleHp(s.satMid[0], in, k.g200);
    md = onePoleLp(s.satMid[1], md, k.g2200);
    md = onePoleHp(s.satMid[2], md, k.g200);
    storePair(sat[1], onePoleLp(s.satMid[3], md, k.g2200));
    storePair(sat[2], onePoleHp(s.satHigh[1], onePoleHp(s.satHigh[0], in, k.g2200), k.g2200));
}

void glueSplitBlockPortable(const GlueSplitCoefs& k, GlueSplitState& s, const double* pairs, int n,
                            double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                            double (*sat)[kGlueBands][2]) {
    for (int i = 0; i < n; ++i) glueSplit(k, s, pairs + 2 * i, audio[i], detect[i], sat[i]);
}

}  // namespace hsg
