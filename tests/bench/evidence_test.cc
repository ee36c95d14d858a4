#include "bench/evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tovarix {
namespace {

constexpr Nanos ms = kMillisecond;
constexpr Nanos kBar = 10 * ms;
constexpr int kCap = 33;  // the screen's reply and 32 in the race
const double kThreshold = dropThreshold(10, splitDelta(0.05, 10).drops);

// The replies after which the steep rule first drops a candidate whose
// replies follow pattern (times of the bar, repeated); 0 when never within the cap.
int dropsAfter(const std::vector<double>& pattern, tailProfile p = tailProfile::steep) {
  std::vector<Nanos> got;
  for (int n = 1; n <= kCap; ++n) {
    const double f = pattern[static_cast<std::size_t>(n - 1) % pattern.size()];
    got.push_back(f < 0 ? kLost : static_cast<Nanos>(f * static_cast<double>(kBar)));
    if (dropEvidence(got, kBar, p) >= kThreshold) return n;
  }
  return 0;
}

TEST(DropEvidence, RepliesNeededFollowTheTiers) {
  struct Case { const char* what; std::vector<double> pattern; tailProfile p; int want; };
  const Case cases[] = {
      {"one reply beyond 6x", {6.1}, tailProfile::steep, 1},
      {"one at 5.5x is not enough, two are", {5.5}, tailProfile::steep, 2},
      {"beyond 2.5x: two", {2.6}, tailProfile::steep, 2},
      {"beyond 1.75x: three", {1.8}, tailProfile::steep, 3},
      {"beyond 1.5x: four", {1.55}, tailProfile::steep, 4},
      {"just above the bar: a dozen", {1.05}, tailProfile::steep, 12},
      {"lost replies count only as above the bar", {-1}, tailProfile::steep, 12},
      {"a lost first try, then beyond 2.5x twice", {-1, 2.6, 2.6, 2.6}, tailProfile::steep, 3},
      {"a fast first reply stops every all-or-nothing tier", {0.9, 6.1, 6.1, 6.1}, tailProfile::steep, 0},
      {"at the bar, half above: never", {0.95, 1.05}, tailProfile::steep, 0},
      {"at the bar with a loss in four: never", {0.9, 1.1, -1, 0.95}, tailProfile::steep, 0},
      {"a slow tail at the bar: never", {0.9, 9.0, 0.95, 0.9, 1.1, 0.92}, tailProfile::steep, 0},
      {"tenfold premise: beyond 6x takes two", {6.1}, tailProfile::tenfold, 2},
      {"no premise: nine far beyond", {8.5}, tailProfile::none, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(dropsAfter(c.pattern, c.p), c.want) << c.what;
}

TEST(DropEvidence, TheSplitOfDelta) {
  const deltaSplit d = splitDelta(0.05, 10);
  EXPECT_NEAR(d.screen, 0.00625, 1e-9);
  EXPECT_NEAR(d.screen + d.bar + d.lower + d.upper + d.drops, 0.05, 1e-12);
  EXPECT_NEAR(dropThreshold(10, d.drops), 296, 1);
  // Many finalists: the screen's share outgrows delta, drops keep a floor.
  EXPECT_NEAR(splitDelta(0.05, 100).drops, 0.0125, 1e-12);
}

TEST(AnytimeBounds, CoverTheMedianAndTighten) {
  struct Case { std::vector<Nanos> replies; double alpha; Nanos lo, hi; };
  std::vector<Nanos> flat(30, 5 * ms);
  std::vector<Nanos> lost(30, kLost);
  const Case cases[] = {
      {{}, 0.01, 0, kLost},
      {{5 * ms, 5 * ms, 5 * ms}, 0.01, 0, kLost},  // three replies bound nothing at 1 %
      {flat, 0.01, 5 * ms, 5 * ms},
      {flat, 0.00025, 5 * ms, 5 * ms},
      {lost, 0.01, 0, kLost},  // all lost: the median is lost
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anytimeLower(c.replies, c.alpha), c.lo) << c.replies.size() << " at " << c.alpha;
    EXPECT_EQ(anytimeUpper(c.replies, c.alpha), c.hi) << c.replies.size() << " at " << c.alpha;
  }
  // 1..n ms scrambled: the bounds bracket the middle and narrow, relative
  // to the spread, with n.
  std::mt19937_64 rng(3);
  double lastWidth = 1;
  for (int n : {16, 24, 32}) {
    std::vector<Nanos> v;
    for (int i = 1; i <= n; ++i) v.push_back(i * ms);
    std::shuffle(v.begin(), v.end(), rng);
    const Nanos lo = anytimeLower(v, 0.01), hi = anytimeUpper(v, 0.01);
    EXPECT_LT(lo, (n / 2) * ms) << n;
    EXPECT_GT(hi, (n / 2) * ms) << n;
    EXPECT_LT(hi, n * ms) << n;
    const double width = static_cast<double>(hi - lo) / static_cast<double>(n * ms);
    EXPECT_LT(width, lastWidth) << n;
    lastWidth = width;
  }
}

// 2K references with medians 10, 11, ... ms and +-20 % jitter (with tails:
// one reply in five late by 4x): the bar lies above the K-th median in every
// trial; without tails not far above it (tails only make it loose, which
// costs queries, not rightness).
TEST(Bar, BoundsTheKthMedian) {
  constexpr int kTop = 10, kTrials = 200;
  const double alpha = splitDelta(0.05, kTop).bar / (2 * kTop);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (const bool tails : {false, true}) {
    double worst = 0;
    for (int t = 0; t < kTrials; ++t) {
      std::vector<std::vector<Nanos>> refs(2 * kTop);
      for (int r = 0; r < 2 * kTop; ++r) {
        const double med = 10.0 + r;
        for (int k = 0; k < 25; ++k) {
          double x = med * (0.8 + 0.4 * u(rng));
          if (tails && u(rng) < 0.2) x *= 4;
          refs[static_cast<std::size_t>(r)].push_back(static_cast<Nanos>(x * static_cast<double>(ms)));
        }
      }
      const Nanos bar = barOf(refs, kTop, alpha);
      // The K-th true median is 19 ms (with tails the 80th percentile
      // moves, not the median by much: it is at most 19 x 1.05 ms).
      ASSERT_GE(bar, 19 * ms) << "trial " << t << (tails ? " with tails" : "");
      worst = std::max(worst, static_cast<double>(bar) / (19.0 * ms));
    }
    if (!tails) EXPECT_LT(worst, 1.35);
  }
  // Fewer than K references with a finite bound: no bar.
  EXPECT_EQ(barOf(std::vector<std::vector<Nanos>>(5, std::vector<Nanos>(25, ms)), kTop, alpha), kLost);
}

TEST(Premise, TheReferenceCheckTripsOnHeavyTails) {
  // 20 references of 24 replies; `heavy` of them put `share` of their
  // replies at `mul` x their median.
  struct Case { const char* what; int heavy; double share; double mul; tailProfile want; };
  const Case cases[] = {
      {"plain jitter", 0, 0, 1, tailProfile::steep},
      {"one reference with 20 % at 5x", 1, 0.2, 5, tailProfile::steep},
      {"six with 25 % at 2.5x", 6, 0.25, 2.5, tailProfile::tenfold},
      {"eight with 40 % at 5x", 8, 0.4, 5, tailProfile::none},
  };
  for (const auto& c : cases) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::vector<Nanos>> refs(20);
    for (int r = 0; r < 20; ++r) {
      for (int k = 0; k < 24; ++k) {
        double x = 10 * (0.8 + 0.4 * u(rng));
        // Every few replies slow, at an even spread: the share is exact.
        if (r < c.heavy && std::floor((k + 1) * c.share) > std::floor(k * c.share)) x *= c.mul;
        refs[static_cast<std::size_t>(r)].push_back(static_cast<Nanos>(x * static_cast<double>(ms)));
      }
    }
    const premise p = choosePremise(refs);
    EXPECT_EQ(p.profile, c.want) << c.what << ": " << p.steep.beyond << " of " << p.steep.replies
                                 << " beyond 2x (allowed " << p.steep.allowed << "), " << p.tenfold.beyond
                                 << " beyond 3x (allowed " << p.tenfold.allowed << ")";
    EXPECT_EQ(p.steep.replies, 480) << c.what;
  }
}

}  // namespace
}  // namespace tovarix
