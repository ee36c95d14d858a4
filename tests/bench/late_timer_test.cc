#include "bench/late_timer.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

constexpr Nanos us = 1000;

TEST(QuietLateness, LeastAndNinetiethPercentileAfterTheFirstWait) {
  struct Case {
    const char* what;
    std::vector<Nanos> lates;
    Nanos least, median, p90;
  };
  const Case cases[] = {
      {"nothing measured", {}, 0, 0, 0},
      {"one wait tells nothing", {5 * kMillisecond}, 0, 0, 0},
      // A 2 ms wait on a 15.6 ms tick: the first lands anywhere in the tick,
      // every later one 13.6 ms late; a busy moment only adds.
      {"coarse tick", {200 * us, 13'600 * us, 13'600 * us, 21'000 * us, 13'600 * us}, 13'600 * us, 13'600 * us, 18'780 * us},
      {"fine timer", {300 * us, 60 * us, 80 * us, 2'000 * us, 55 * us}, 55 * us, 70 * us, 1'424 * us},
  };
  for (const auto& c : cases) {
    const quietLateness q = quietOf(c.lates);
    EXPECT_EQ(q.least, c.least) << c.what;
    EXPECT_EQ(q.median, c.median) << c.what;
    EXPECT_EQ(q.p90, c.p90) << c.what;
  }
}

}  // namespace
}  // namespace tovarix
