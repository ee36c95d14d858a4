/*
 * Checks how sinceOf turns a span or a calendar date into a start time in Unix seconds, measured
 * back from a fixed kNow so that results never depend on the real clock. Dates are read in local
 * time, so each test sets TZ before calling it.
 */
#include "cmd/history_cmd.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace tovarix {
namespace {

// 2026-12-18 12:00:00 UTC.
constexpr std::int64_t kNow = 1797595200;
constexpr std::int64_t kDay = 24 * 3600;

TEST(Since, ReachesBackByDurationOrToALocalDate) {
  testing::ScopedEnv env;
  env.set("TZ", "UTC");
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;  // none: an error
  };
  // kNow is noon, so "2026-12-01" lies 17 days and 12 hours back, at midnight. Empty text means 30
  // days. The epoch itself is still accepted; one day earlier is not.
  const Case cases[] = {
      {"", kNow - 30 * kDay},
      {"90m", kNow - 90 * 60},
      {"12h", kNow - 12 * 3600},
      {"30d", kNow - 30 * kDay},
      {" 8w ", kNow - 56 * kDay},
      {"2026-12-01", kNow - 17 * kDay - 12 * 3600},
      {"2026-12-18", kNow - 12 * 3600},
      {"1970-01-01", 0},
      {"0d", std::nullopt},
      {"-3d", std::nullopt},
      {"3", std::nullopt},
      {"d", std::nullopt},
      {"3y", std::nullopt},
      {"1.5d", std::nullopt},
      {"99999999999999999999d", std::nullopt},
      {"100000w", std::nullopt},  // before 1970
      {"2026-02-30", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-1-01", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"2026-12-19", std::nullopt},  // after now
  };
  for (const auto& c : cases) {
    auto got = sinceOf(c.text, kNow);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text << " gave " << (got ? *got : 0);
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().text;
    EXPECT_EQ(*got, *c.want) << c.text;
  }
}

// A date is the local day's start, wherever the machine is.
TEST(Since, DateFollowsTheTimeZone) {
  testing::ScopedEnv env;
  env.set("TZ", "UTC-3");  // POSIX sign: three hours ahead of UTC
  // Noon UTC is 15:00 in this zone, so local midnight is 15 hours back rather than 12.
  auto got = sinceOf("2026-12-18", kNow);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, kNow - 15 * 3600);
}

}  // namespace
}  // namespace tovarix
