#include "platform/env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace tovarix {
namespace {

using testing::ScopedEnv;

TEST(GetEnv, UnsetAndEmptyAreBothEmpty) {
  ScopedEnv env;
  env.unset("TOVARIX_TEST_VAR");
  EXPECT_EQ(getEnv("TOVARIX_TEST_VAR"), "");
  env.set("TOVARIX_TEST_VAR", "");
  EXPECT_EQ(getEnv("TOVARIX_TEST_VAR"), "");
  env.set("TOVARIX_TEST_VAR", "de_DE.UTF-8");
  EXPECT_EQ(getEnv("TOVARIX_TEST_VAR"), "de_DE.UTF-8");
}

}  // namespace
}  // namespace tovarix
