#include "bench/late_timer.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

constexpr Nanos us = 1000;

TEST(TimerGrain, LeastLatenessAfterTheFirstWait) {
  struct Case {
    const char* what;
    std::vector<Nanos> lates;
    Nanos want;
  };
  const Case cases[] = {
      {"nothing measured", {}, 0},
      {"one wait tells nothing", {5 * kMillisecond}, 0},
      // A 2 ms wait on a 15.6 ms tick: the first lands anywhere in the tick,
      // every later one 13.6 ms late; a busy moment only adds.
      {"coarse tick", {200 * us, 13'600 * us, 13'600 * us, 21'000 * us, 13'600 * us}, 13'600 * us},
      {"fine timer", {300 * us, 60 * us, 80 * us, 2'000 * us, 55 * us}, 55 * us},
  };
  for (const auto& c : cases) EXPECT_EQ(timerGrain(c.lates), c.want) << c.what;
}

}  // namespace
}  // namespace tovarix
