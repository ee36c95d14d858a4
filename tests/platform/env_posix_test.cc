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

// The configuration and the state folder follow one rule, each with its variable.
TEST(UserDirs, PreferAbsoluteXdgThenHome) {
  struct Dir {
    const char* var;
    std::string (*fn)();
    const char* underHome;
  };
  const Dir dirs[] = {{"XDG_CONFIG_HOME", userConfigDir, "/.config"}, {"XDG_STATE_HOME", userStateDir, "/.local/state"}};
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;  // "~": under /home/u
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg"},
      {nullptr, "/home/u", "~"},
      {"", "/home/u", "~"},
      {"cfg", "/home/u", "~"},
      {"/x/cfg", nullptr, "/x/cfg"},
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"cfg", "home", ""},
  };
  for (const auto& d : dirs) {
    for (const auto& c : cases) {
      ScopedEnv env;
      c.xdg ? env.set(d.var, c.xdg) : env.unset(d.var);
      c.home ? env.set("HOME", c.home) : env.unset("HOME");
      const std::string want = std::string(c.want) == "~" ? std::string("/home/u") + d.underHome : c.want;
      EXPECT_EQ(d.fn(), want) << d.var << " " << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
  }
}

}  // namespace
}  // namespace tovarix
