#pragma once
// Whether two sets of round-trip times tell two targets apart, or the order
// between them is within the noise of the samples.
#include <vector>

#include "core/clock.h"

namespace tovarix {

/// The verdict on two sample sets.
enum class separation {
  tooFew,  // fewer samples than the test can judge: say nothing
  tied,    // not distinguishable at the 5 % level
  apart,   // one is really faster
};

/// Fewest samples per set that are judged. With 3 against 3 even two sets
/// that do not overlap at all only reach p = 0.1, and below 5 per set the
/// normal approximation is too rough to trust.
inline constexpr std::size_t kMinSeparationSamples = 5;

/// Two-sided p-value of the Mann-Whitney U test on a and b: normal
/// approximation with the correction for tied values and for continuity.
/// 1 when either set is empty or every value is the same. Deterministic,
/// independent of the order of the samples.
double mannWhitneyP(const std::vector<Nanos>& a, const std::vector<Nanos>& b);

/// tooFew below kMinSeparationSamples in either set; otherwise apart when
/// mannWhitneyP is below 0.05, else tied.
separation separate(const std::vector<Nanos>& a, const std::vector<Nanos>& b);

}  // namespace tovarix
