#include <algorithm>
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

}  // namespace
}  // namespace tovarix::testing
