#include "dsp/chain_true_peak.h"

#include <algorithm>

#include "dsp/chain_stereo.h"

namespace qm {

namespace {

// Both channels in one pair, each lane summing its taps as a lone channel
// would: tap j weighs the sample j old.
void peaksPortable(const double (*taps)[16], const double* pairs, int n, double* peak) {
    for (int t = 0; t < n; ++t) {
        const double* now = pairs + 2 * (kTruePeakHistory + t);
        const Stereo w0 = loadStereo(now);
        Stereo y0 = taps[0][0] * w0;
        Stereo y1 = taps[1][0] * w0;
        Stereo y2 = taps[2][0] * w0;
        for (int j = 1; j < 16; ++j) {  // three independent sums, interleaved
            const Stereo wj = loadStereo(now - 2 * j);
            y0 += taps[0][j] * wj;
            y1 += taps[1][j] * wj;
            y2 += taps[2][j] * wj;
        }
        Stereo chPeak = absStereo(w0);
        chPeak = maxStereo(chPeak, absStereo(y0));
        chPeak = maxStereo(chPeak, absStereo(y1));
        chPeak = maxStereo(chPeak, absStereo(y2));
        peak[t] = std::max(std::max(0.0, chPeak[0]), chPeak[1]);
    }
}

}  // namespace

TruePeakKernel truePeakKernel(simd::Level level) {
#if QM_SIMD_X86
    if (level >= simd::Level::Avx512) return chain_true_peak_avx512::peaks;
    if (level >= simd::Level::Avx2) return chain_true_peak_avx2::peaks;
#else
    (void)level;
#endif
    return peaksPortable;
}

}  // namespace qm
