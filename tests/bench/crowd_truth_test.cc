#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "bench/race.h"
#include "support/crowd_server.h"

namespace tovarix::testing {
namespace {

constexpr Nanos ms = kMillisecond;

TEST(CrowdTruth, MedianOfTheConfiguredDistribution) {
  struct Case { const char* what; crowdMember m; Nanos want; bool breaks; };
  auto mk = [](crowdKind k, Nanos base, Nanos jitter, double tailP, double tailMul, double loss) {
    crowdMember m;
    m.kind = k;
    m.base = base;
    m.jitter = jitter;
    m.tailP = tailP;
    m.tailMul = tailMul;
    m.loss = loss;
    return m;
  };
  crowdMember flaky = mk(crowdKind::sometimesSlow, 10 * ms, 0, 0, 10, 0);
  flaky.slowEvery = 10;
  flaky.slowRun = 3;
  const Case cases[] = {
      {"uniform: the middle", mk(crowdKind::answers, 10 * ms, 4 * ms, 0, 1, 0), 12 * ms, false},
      {"no jitter", mk(crowdKind::answers, 7 * ms, 0, 0, 1, 0), 7 * ms, false},
      // 0.8 F(x) = 1/2: F = 0.625.
      {"a fifth lost", mk(crowdKind::answers, 10 * ms, 8 * ms, 0, 1, 0.2), 15 * ms, true},
      // 0.85 F(x) = 1/2 while x / 5 is below the base: F = 0.588.
      {"heavy tail", mk(crowdKind::answers, 10 * ms, 10 * ms, 0.15, 5, 0), 15'882'353, true},
      {"light tail", mk(crowdKind::answers, 10 * ms, 10 * ms, 0.03, 5, 0), 15'154'640, false},
      {"refused still has a reply time", mk(crowdKind::refused, 3 * ms, 0, 0, 1, 0), 3 * ms, false},
      {"silent", mk(crowdKind::silent, 3 * ms, 0, 0, 1, 0), kLost, false},
      {"half lost", mk(crowdKind::answers, 3 * ms, 0, 0, 1, 0.5), kLost, false},
      {"slow 3 of 10", flaky, 10 * ms, true},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(double(trueMedian(c.m)), double(c.want), 2.0) << c.what;
    EXPECT_EQ(breaksTailRule(c.m), c.breaks) << c.what;
  }
}

TEST(CrowdTruth, GeneratedCrowdHasTheMixItPromises) {
  constexpr std::size_t kN = 2000;
  crowdOptions o;
  const auto c = makeCrowd(kN, 7, o);
  ASSERT_EQ(c.members.size(), kN);

  // Deterministic from the seed, different for another.
  const auto again = makeCrowd(kN, 7, o);
  const auto other = makeCrowd(kN, 8, o);
  int same = 0, differ = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    same += again.members[i].base == c.members[i].base && again.members[i].kind == c.members[i].kind;
    differ += other.members[i].base != c.members[i].base;
  }
  EXPECT_EQ(same, int(kN));
  EXPECT_GT(differ, int(kN) / 2);

  std::set<std::string> ips;
  std::size_t kinds[6] = {};
  for (const auto& m : c.members) {
    ips.insert(m.ip);
    ++kinds[int(m.kind)];
  }
  EXPECT_EQ(ips.size(), kN);
  EXPECT_EQ(ips.count("127.77.1.1"), 1u);
  EXPECT_EQ(ips.count("127.77.1.255"), 0u);
  EXPECT_EQ(kinds[int(crowdKind::silent)], 300u);
  EXPECT_EQ(kinds[int(crowdKind::refused)], 160u);
  EXPECT_EQ(kinds[int(crowdKind::nxRewrite)], 80u);
  EXPECT_EQ(kinds[int(crowdKind::sometimesSlow)], 60u);

  // The top band, with a tie and a near-tie at the K-th place, well ahead of
  // the slow majority.
  const auto top = trueTop(c, o.top + 2);
  ASSERT_EQ(top.size(), std::size_t(o.top + 2));
  const Nanos kth = trueMedian(c.members[top[o.top - 1]]);
  EXPECT_EQ(trueMedian(c.members[top[o.top]]), kth) << "exact tie";
  EXPECT_LE(trueMedian(c.members[top[o.top + 1]]), kth * 102 / 100) << "near-tie";
  EXPECT_LT(trueMedian(c.members[top[0]]), 9 * ms);
  int slower = 0, broken = 0, brokenTop = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    const Nanos m = trueMedian(c.members[i]);
    slower += m != kLost && m > 3 * kth;
    broken += breaksTailRule(c.members[i]);
  }
  for (std::size_t i : trueTop(c, o.top)) brokenTop += breaksTailRule(c.members[i]);
  EXPECT_GT(slower, int(kN) / 2);
  EXPECT_GT(broken, 100);  // heavy tails, losses, slow runs
  EXPECT_GE(brokenTop, 1);
}

// Screening, the cut and the race over generated crowds, with replies drawn
// from each member's configured distribution (no network): the cut loses
// only members that break its tail assumption, beyond the stated rate, and
// the race drops a true top-K member in at most delta of the crowds.
TEST(CrowdTruth, CutAndRaceKeepTheTrueTopOfGeneratedCrowds) {
  constexpr int kCrowds = 20;
  constexpr std::size_t kN = 1000;
  constexpr int kScreening = 2;
  raceRule rule;
  std::uniform_real_distribution<double> u(0, 1);
  int cutObeying = 0, cutBreaking = 0, wrongDrops = 0, separated = 0, equivalent = 0, rightPicks = 0;
  for (int seed = 1; seed <= kCrowds; ++seed) {
    const auto c = makeCrowd(kN, std::uint64_t(seed));
    std::mt19937_64 rng(std::uint64_t(seed) * 977);
    std::vector<std::size_t> asked(kN, 0);
    auto draw = [&](std::size_t i) {
      const double a = u(rng), b = u(rng), d = u(rng);
      return drawReply(c.members[i], asked[i]++, a, b, d, false);
    };
    std::vector<std::vector<Nanos>> screen(kN);
    for (std::size_t i = 0; i < kN; ++i)
      for (int k = 0; k < kScreening; ++k) screen[i].push_back(draw(i));
    const auto keep = cutKeep(screen, rule.top, rule.cutFactor);
    const auto top = trueTop(c, rule.top);
    for (std::size_t i : top) {
      if (keep[i]) continue;
      (breaksTailRule(c.members[i]) ? cutBreaking : cutObeying)++;
    }

    // The engine's screening drops the bad kinds; honest survivors race.
    std::vector<std::size_t> who;
    for (std::size_t i = 0; i < kN; ++i) {
      const auto k = c.members[i].kind;
      if (keep[i] && (k == crowdKind::answers || k == crowdKind::sometimesSlow)) who.push_back(i);
    }
    const Nanos kth = trueMedian(c.members[top.back()]);
    std::vector<std::vector<Nanos>> s(who.size());
    std::vector<bool> alive(who.size(), true);
    raceVerdict v;
    while (!v.stop) {
      for (std::size_t j = 0; j < who.size(); ++j)
        if (alive[j]) s[j].push_back(draw(who[j]));
      v = judgeRound(s, alive, rule);
      for (auto j : v.drop) {
        alive[j] = false;
        wrongDrops += trueMedian(c.members[who[j]]) < kth;
      }
    }
    equivalent += v.equivalent;
    if (v.separated) {
      ++separated;
      bool right = true;
      for (auto j : v.best) right = right && trueMedian(c.members[who[j]]) <= kth;
      rightPicks += right;
    }
  }
  // Obeying members are cut with chance < (1/20)^2 each.
  EXPECT_LE(cutObeying, kCrowds * rule.top / 400 + 1);
  EXPECT_LE(wrongDrops, int(rule.delta * kCrowds));
  EXPECT_EQ(rightPicks, separated);
  std::printf("cut: %d obeying, %d breaking top members; race: %d separated, %d equivalent, %d wrong drops\n",
              cutObeying, cutBreaking, separated, equivalent, wrongDrops);
}

}  // namespace
}  // namespace tovarix::testing
