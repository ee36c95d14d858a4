#include "bench/stats.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

constexpr Nanos ms = kMillisecond;

TEST(Quantile, InterpolatesAndTruncates) {
  struct Case { std::vector<Nanos> s; double q; Nanos want; };
  const Case cases[] = {
      {{}, 0.5, -1},
      {{7}, 0.5, 7},
      {{7}, 0.9, 7},
      {{1, 2}, 0.5, 1},                       // half a nanosecond is dropped
      {{10 * ms, 20 * ms, 30 * ms, 40 * ms}, 0.5, 25 * ms},
      {{10 * ms, 20 * ms, 30 * ms, 40 * ms}, 0.9, 37 * ms},
      {{30 * ms, 10 * ms, 20 * ms}, 0.5, 20 * ms},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 100}, 0.9, 18},  // pos 8.1: 9 + 0.1 * 91
  };
  for (const auto& c : cases) EXPECT_EQ(quantile(c.s, c.q), c.want) << c.s.size() << " q=" << c.q;
}

TEST(Quantile, LeavesSamplesAlone) {
  std::vector<Nanos> s = {30, 10, 20};
  (void)quantile(s, 0.5);
  EXPECT_EQ(s, (std::vector<Nanos>{30, 10, 20}));
}

TEST(Score, MedianRaisedByLoss) {
  target t;
  EXPECT_EQ(score(t), -1);  // no cached sample
  t.cached = {20 * ms};
  EXPECT_DOUBLE_EQ(score(t), 20);  // sent 0: no loss
  t.sent = 15;
  t.lost = 3;
  EXPECT_DOUBLE_EQ(score(t), 32);
  t.cached.clear();
  t.lost = 15;
  EXPECT_EQ(score(t), -1);
}

TEST(ResolverTime, MedianLessTheNetworkNeverNegative) {
  struct Case { const char* what; std::vector<Nanos> cached; Nanos netRtt; Nanos want; };
  const Case cases[] = {
      {"split", {12 * ms, 13 * ms, 14 * ms}, 12'100'000, 900'000},
      {"network unknown", {12 * ms}, -1, -1},
      {"no median", {}, 5 * ms, -1},
      {"network equals median", {5 * ms}, 5 * ms, 0},
      // A cache answer can come back faster than a SYN-ACK's path suggests.
      {"network above median", {4 * ms}, 5 * ms, 0},
      {"zero network", {4 * ms}, 0, 4 * ms},
  };
  for (const auto& c : cases) {
    target t;
    t.cached = c.cached;
    t.netRtt = c.netRtt;
    EXPECT_EQ(resolverTime(t), c.want) << c.what;
  }
}

}  // namespace
}  // namespace tovarix
