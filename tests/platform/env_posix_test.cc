#include "platform/env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace tovarix {
namespace {

using testing::ScopedEnv;

TEST(UiLangs, ReadsTheLanguageListInOrder) {
  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"de_DE", {"de-DE"}},
      {"pt_BR:pt:en", {"pt-BR", "pt", "en"}},
      {":zh_TW::ja:", {"zh-TW", "ja"}},
      {"sr@latin", {"sr@latin"}},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    c.value ? env.set("LANGUAGE", c.value) : env.unset("LANGUAGE");
    EXPECT_EQ(uiLangs(), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(UserConfigDir, PrefersAbsoluteXdgThenHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"cfg", "/home/u", "/home/u/.config"},
      {"/x/cfg", nullptr, "/x/cfg"},
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"cfg", "home", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    c.xdg ? env.set("XDG_CONFIG_HOME", c.xdg) : env.unset("XDG_CONFIG_HOME");
    c.home ? env.set("HOME", c.home) : env.unset("HOME");
    EXPECT_EQ(userConfigDir(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(UserStateDir, PrefersAbsoluteXdgThenHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;
  };
  const Case cases[] = {
      {"/x/state", "/home/u", "/x/state"},
      {nullptr, "/home/u", "/home/u/.local/state"},
      {"state", "/home/u", "/home/u/.local/state"},
      {nullptr, nullptr, ""},
      {"", "home", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    c.xdg ? env.set("XDG_STATE_HOME", c.xdg) : env.unset("XDG_STATE_HOME");
    c.home ? env.set("HOME", c.home) : env.unset("HOME");
    EXPECT_EQ(userStateDir(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace tovarix
