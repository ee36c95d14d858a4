#include "bench/race.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

namespace tovarix {
namespace {

constexpr Nanos ms = kMillisecond;
constexpr Nanos L = kLost;

// 1 ms .. n ms in a scrambled order, so the interval's ends name their ranks.
std::vector<Nanos> ranks(int n) {
  std::vector<Nanos> s;
  for (int i = n; i >= 1; --i) s.push_back(i * ms);
  std::rotate(s.begin(), s.begin() + n / 3, s.end());
  return s;
}

TEST(MedianCI, OrderStatisticsFromBinomialTails) {
  // l = largest with P(Bin(n, 1/2) <= l - 1) <= delta / 2, computed by hand:
  // n = 6: P(B <= 0) = 1/64 = .016, P(B <= 1) = 7/64 = .109;
  // n = 9: P(B <= 1) = 10/512 = .0195, P(B <= 2) = 46/512 = .090;
  // n = 17: P(B <= 4) = 3214/131072 = .0245 (just under .025);
  // n = 30: P(B <= 9) = .0214, P(B <= 10) = .0494.
  struct Case { int n; double delta; Nanos lo, median, hi; };
  const Case cases[] = {
      {5, 0.05, 0, 3 * ms, L},  // 2^-5 = .031 > .025: no finite bound
      {5, 0.10, 1 * ms, 3 * ms, 5 * ms},  // .031 <= .05
      {6, 0.05, 1 * ms, 3 * ms + ms / 2, 6 * ms},
      {9, 0.05, 2 * ms, 5 * ms, 8 * ms},
      {10, 0.05, 2 * ms, 5 * ms + ms / 2, 9 * ms},
      {12, 0.05, 3 * ms, 6 * ms + ms / 2, 10 * ms},
      {17, 0.05, 5 * ms, 9 * ms, 13 * ms},
      {20, 0.05, 6 * ms, 10 * ms + ms / 2, 15 * ms},
      {25, 0.05, 8 * ms, 13 * ms, 18 * ms},
      {30, 0.05, 10 * ms, 15 * ms + ms / 2, 21 * ms},
      {30, 0.01, 8 * ms, 15 * ms + ms / 2, 23 * ms},  // P(B <= 7) = .0026, P(B <= 8) = .0081
  };
  for (const auto& c : cases) {
    const auto got = medianCI(ranks(c.n), c.delta);
    EXPECT_EQ(got.lo, c.lo) << "n=" << c.n << " delta=" << c.delta;
    EXPECT_EQ(got.median, c.median) << "n=" << c.n << " delta=" << c.delta;
    EXPECT_EQ(got.hi, c.hi) << "n=" << c.n << " delta=" << c.delta;
  }
}

TEST(MedianCI, LostRepliesAreInfinitelySlow) {
  struct Case { std::vector<Nanos> s; Nanos lo, median, hi; };
  const Case cases[] = {
      {{}, 0, L, L},
      {{L, L, L, L, L, L, L, L, L, L}, L, L, L},
      {{1 * ms, L, 2 * ms, 3 * ms, L, 4 * ms, 5 * ms, L, 6 * ms, 7 * ms}, 2 * ms, 5 * ms + ms / 2, L},
      {{1 * ms, L, 2 * ms, L, L, L, 3 * ms, L, 4 * ms, L}, 2 * ms, L, L},  // 6 of 10 lost
      {{L, 1 * ms}, 0, L, L},  // the middle of an answer and a loss is a loss
  };
  for (const auto& c : cases) {
    const auto got = medianCI(c.s, 0.05);
    EXPECT_EQ(got.lo, c.lo) << c.s.size();
    EXPECT_EQ(got.median, c.median) << c.s.size();
    EXPECT_EQ(got.hi, c.hi) << c.s.size();
  }
}

TEST(CutKeep, KeepsAnyoneWithOneSampleWithinTheFactorOfTheKthMedian) {
  using S = std::vector<std::vector<Nanos>>;
  struct Case { const char* what; S samples; int top; std::vector<bool> want; };
  const Case cases[] = {
      // 2nd best median 20 ms: the bar is 60 ms.
      {"one fast sample is enough", {{10 * ms, 10 * ms}, {20 * ms, 20 * ms}, {60 * ms, 900 * ms}, {61 * ms, 70 * ms}},
       2, {true, true, true, false}},
      {"a lost sample is above any bar", {{10 * ms, L}, {20 * ms, 20 * ms}, {L, L}, {30 * ms, L}}, 2,
       {true, true, false, true}},
      // Medians 10, L, 20, L: the 2nd best is 20 ms even though a loss
      // makes candidate 1's median infinite.
      {"a half-lost candidate keeps its answer", {{10 * ms, 10 * ms}, {15 * ms, L}, {20 * ms, 20 * ms}, {100 * ms, L}},
       2, {true, true, true, false}},
      {"fewer finite medians than top: every answer kept", {{10 * ms, L}, {500 * ms, L}, {L, L}}, 2,
       {true, true, false}},
      {"fewer candidates than top", {{10 * ms}, {900 * ms}}, 5, {true, true}},
      // Ties at the 2nd place: both 20 ms, bar 60 ms.
      {"ties at the top-th place", {{20 * ms}, {20 * ms}, {59 * ms}, {20 * ms}, {61 * ms}}, 2,
       {true, true, true, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(cutKeep(c.samples, c.top, 3.0), c.want) << c.what;
}

// n samples spread evenly over [center - spread, center + spread].
std::vector<Nanos> around(Nanos center, Nanos spread, int n, int shift = 0) {
  std::vector<Nanos> s;
  for (int i = 0; i < n; ++i) s.push_back(center - spread + (2 * spread * ((i * 7 + shift) % n)) / std::max(n - 1, 1));
  return s;
}

TEST(JudgeRound, SeparatedCrowdStopsWithTheBestKInOrder) {
  raceRule rule;
  rule.top = 5;
  std::vector<std::vector<Nanos>> s;
  for (int i = 0; i < 5; ++i) s.push_back(around((10 + 2 * i) * ms, ms / 2, 30, i));
  for (int i = 0; i < 10; ++i) s.push_back(around((60 + i) * ms, 5 * ms, 30, i));
  const std::vector<bool> alive(s.size(), true);

  const auto v = judgeRound(s, alive, rule);
  EXPECT_TRUE(v.stop);
  EXPECT_TRUE(v.separated);
  EXPECT_EQ(v.best, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(v.drop, (std::vector<std::size_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

  // The same crowd after 6 rounds: too few samples to drop anyone yet.
  auto early = s;
  for (auto& x : early) x.resize(6);
  const auto e = judgeRound(early, alive, rule);
  EXPECT_TRUE(e.drop.empty());
  EXPECT_FALSE(e.stop);
  EXPECT_EQ(e.best.size(), 5u);
}

TEST(JudgeRound, AllLostContenderIsDroppedAndDeadOnesAreIgnored) {
  raceRule rule;
  rule.top = 2;
  const std::vector<std::vector<Nanos>> s = {
      around(10 * ms, ms, 25), std::vector<Nanos>(25, L), around(12 * ms, ms, 25), around(1 * ms, 0, 3)};
  // Contender 3 was dropped before (whatever its samples say now).
  const auto v = judgeRound(s, {true, true, true, false}, rule);
  EXPECT_EQ(v.drop, (std::vector<std::size_t>{1}));
  EXPECT_EQ(v.best, (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(v.separated);
}

TEST(JudgeRound, TiesAtTheKthPlaceEndEquivalentOrAtTheCap) {
  struct Case { const char* what; Nanos tieSpread; int n; int maxSamples; bool stop, separated, equivalent; };
  const Case cases[] = {
      {"wide tie, samples left: race on", 6 * ms, 30, 40, false, false, false},
      {"wide tie at the cap: not separated", 6 * ms, 40, 40, true, false, false},
      {"tight tie: equivalent within 10 % + 0.5 ms", ms / 5, 30, 40, true, false, true},
  };
  for (const auto& c : cases) {
    raceRule rule;
    rule.top = 2;
    rule.maxSamples = c.maxSamples;
    // 1 and 2 tie for the 2nd place with the very same samples.
    const std::vector<std::vector<Nanos>> s = {around(10 * ms, ms / 5, c.n), around(20 * ms, c.tieSpread, c.n, 1),
                                               around(20 * ms, c.tieSpread, c.n, 1), around(200 * ms, ms, c.n)};
    const auto v = judgeRound(s, std::vector<bool>(4, true), rule);
    EXPECT_EQ(v.drop, (std::vector<std::size_t>{3})) << c.what;  // neither tied one drops the other
    EXPECT_EQ(v.best, (std::vector<std::size_t>{0, 1})) << c.what;
    EXPECT_EQ(v.stop, c.stop) << c.what;
    EXPECT_EQ(v.separated, c.separated) << c.what;
    EXPECT_EQ(v.equivalent, c.equivalent) << c.what;
  }
}

// Seeded crowds of lognormal replies with near-ties and losses, raced one
// sample per live contender per round: a true top-K member must be dropped
// in at most delta of the races.
TEST(JudgeRound, SimulatedRacesRarelyDropATrueTopMember) {
  constexpr int kTrials = 200;
  constexpr int kContenders = 30;
  raceRule rule;
  rule.top = 5;
  std::mt19937_64 rng(20261217);
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  int wrong = 0, separated = 0, equivalent = 0;
  for (int t = 0; t < kTrials; ++t) {
    std::vector<double> med(kContenders);
    for (auto& m : med) m = 8.0 * std::exp(1.2 * z(rng));  // ms, widely spread
    std::vector<double> sorted = med;
    std::sort(sorted.begin(), sorted.end());
    const double kth = sorted[rule.top - 1];
    // In half the races a near-tie just behind the K-th place; always one at the top.
    if (t % 2) *std::find(med.begin(), med.end(), sorted[rule.top]) = kth * 1.03;
    *std::find(med.begin(), med.end(), sorted[1]) = sorted[0] * 1.02;
    std::vector<std::vector<Nanos>> s(kContenders);
    std::vector<bool> alive(kContenders, true);
    raceVerdict v;
    while (!v.stop) {
      for (int i = 0; i < kContenders; ++i) {
        if (!alive[i]) continue;
        const double x = med[i] * std::exp(0.15 * z(rng));
        s[i].push_back(u(rng) < 0.02 ? L : static_cast<Nanos>(x * ms));
      }
      v = judgeRound(s, alive, rule);
      for (auto i : v.drop) {
        alive[i] = false;
        if (med[i] <= kth) ++wrong;
      }
    }
    if (v.separated) {
      ++separated;
      for (auto i : v.best) EXPECT_LE(med[i], kth) << "trial " << t;
    }
    equivalent += v.equivalent;
  }
  EXPECT_LE(wrong, static_cast<int>(rule.delta * kTrials));
  // The judge does decide: not every race runs into the cap.
  EXPECT_GT(separated + equivalent, 0);
  std::printf("%d separated, %d equivalent, %d capped, %d wrong drops\n", separated, equivalent,
              kTrials - separated - equivalent, wrong);
}

}  // namespace
}  // namespace tovarix
