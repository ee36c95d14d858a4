#include "platform/env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/dns_doh.h"
#include "platform/dns_servers.h"
#include "platform/ip.h"
#include "platform/read_file.h"
#include "platform/sysinfo.h"
#include "platform/trust_store.h"
#include "support/paths.h"
#include "support/scoped_env.h"

namespace tovarix {
namespace {

using testing::ScopedEnv;

TEST(WindowsEnv, PreferredLanguagesAreTags) {
  for (const auto& tag : uiLangs())
    EXPECT_TRUE(std::regex_match(tag, std::regex("[a-z]{2,3}(-[A-Za-z0-9]+)*"))) << tag;
}

TEST(WindowsEnv, ConfigAndStateFoldersAreTheRoamingAndLocalAppDataFolders) {
  struct Case {
    const char* var;
    std::string (*fn)();
    const char* value;
    const char* word;  // in the shell's own answer
  };
  const Case cases[] = {{"APPDATA", userConfigDir, "C:\\Users\\u\\AppData\\Roaming", "Roaming"},
                        {"LOCALAPPDATA", userStateDir, "C:\\Users\\u\\AppData\\Local", "Local"}};
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set(c.var, c.value);
    EXPECT_EQ(c.fn(), c.value) << c.var;
    // Without the variable the shell knows the folder.
    env.unset(c.var);
    EXPECT_NE(c.fn().find(c.word), std::string::npos) << c.var << ": " << c.fn();
  }
}

TEST(WindowsEnv, PathsWithWideLettersWork) {
  const std::string dir = testing::tempDir() + "\\报告\\子目录";
  ASSERT_TRUE(makeDirs(dir, 0700));
  ASSERT_TRUE(makeDirs(dir, 0700)) << "existing folders are fine";
  const std::string file = dir + "\\列表.json";
  ASSERT_TRUE(writeFileBytes(file, "{\"v\": \"é\"}\n", 0644));
  auto back = readFile(file, 1024);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, "{\"v\": \"é\"}\n");
  auto missing = readFile(dir + "\\无.json", 1024);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text.rfind("open " + dir + "\\无.json: ", 0), 0u) << missing.error().text;
}

// The words of the User-Agent header and of the release asset's name.
TEST(WindowsEnv, PlatformWords) {
  EXPECT_EQ(osName(), "windows");
  EXPECT_EQ(archName(), "amd64");
}

TEST(WindowsEnv, SystemAnswersAreWellFormed) {
  for (const auto& s : systemServers()) EXPECT_TRUE(parseIP(s)) << s;
  // Empty under wine and before Windows 10 2004; elsewhere every entry names its server.
  const auto doh = systemDohSettings();
  for (const auto& e : doh.interfaces) EXPECT_FALSE(e.server.empty()) << e.tmpl;
  for (const auto& w : doh.wellKnown) EXPECT_TRUE(parseIP(w.server)) << w.server;
  // The ROOT store is never empty on a working system (wine fills it from the host's).
  auto roots = systemRootsDer();
  EXPECT_FALSE(roots.empty());
  for (const auto& der : roots) EXPECT_EQ(der.empty() ? 0 : der[0], 0x30) << "DER SEQUENCE";
}

}  // namespace
}  // namespace tovarix
