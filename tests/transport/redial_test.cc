// The rule every kept connection follows when a query on it fails.
#include <gtest/gtest.h>

#include "transport/errors.h"

namespace tovarix {
namespace {

TEST(RedialOnce, OnlyAReusedConnectionThatWasDroppedGetsOneMoreTry) {
  struct Case { const char* what; bool reused; int attempt; bool done, dropped, want; };
  const Case cases[] = {
      {"dropped while idle", true, 0, false, true, true},
      {"a fresh connection failed", false, 0, false, true, false},
      {"the second try failed too", true, 1, false, true, false},
      {"the caller is done", true, 0, true, true, false},
      {"a time-out, not a drop", true, 0, false, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(redialOnce(c.reused, c.attempt, c.done, c.dropped), c.want) << c.what;
}

}  // namespace
}  // namespace tovarix
