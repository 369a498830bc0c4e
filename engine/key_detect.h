// Suggested key: Krumhansl-Schmuckler key finding on the pitch corrector's
// decaying pitch-class histogram.
//
// Life cycle: a pure function without state; the engine calls it after every
// render block, on the audio thread. It does a few hundred multiply-adds, never
// allocates and never fails. The suggestion lives on in the histogram itself.
#pragma once

// Key codes as published in the meter snapshot: 0 = no suggestion,
// 1..12 = C major .. B major (tonic = code - 1),
// 13..24 = C minor .. B minor (tonic = code - 13).
//
// `pitchClassHist`: 12 bins, 0 = C .. 11 = B. `voicedSeconds`: seconds of
// confident analysis that fed them. A key is suggested only after 12 voiced
// seconds, and only when the best key correlates at least 0.55 with its profile
// and leads every key but its own relative by at least 0.05.
//
// `progress` receives how far the 12 seconds have been gathered, in
// 0.0001..1: never 0, so a meter snapshot that reads 0 means that no block has
// run since the last read.
int qmDetectKey(const double pitchClassHist[12], double voicedSeconds, float& progress);

namespace key_detect {

// Whether qmDetectKey forms its scores eight tonics at a time (AVX-512, when
// the processor has it) rather than with the baseline instructions; both give
// the same scores bit for bit.
bool wideScores();

// qmDetectKey with the form chosen (`wide` is ignored where there is no
// AVX-512 form) and the 24 scores written out: major C..B, then minor C..B
// (left unwritten when the code is 0 before any score is formed). For tests
// that hold the two forms together.
int detect(const double pitchClassHist[12], double voicedSeconds, float& progress, double scores[24], bool wide);

// The key code from the 24 scores (major C..B, then minor C..B): the best
// score's key (ties keep the lower index), 0 unless it reaches 0.55 and
// leads every score but its own and its relative key's by 0.05. The last
// step of qmDetectKey, for tests that feed it scores of every kind.
int choose(const double scores[24]);

}  // namespace key_detect
