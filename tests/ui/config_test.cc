/*
 * Tests finding, reading and writing the small JSON settings file. The fixture points
 * XDG_CONFIG_HOME at a new folder, so configPath(), loadConfig() and saveConfig() work there,
 * while put() and read() handle the raw bytes behind their backs. Loading is lenient and falls
 * back to default values; saving is strict and reports an error with its text. The last test hands
 * a loaded language on to startupLang().
 */
#include "ui/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/paths.h"
#include "support/scoped_env.h"
#include "ui/catalog.h"

namespace tovarix {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Each test gets a fresh, empty configuration folder.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::tempDir();
    // With an empty dir_, file() would be "/tovarix/config.json" and the tests would write at the
    // root of the file system, so the test stops here.
    ASSERT_FALSE(dir_.empty());
    env_.set("XDG_CONFIG_HOME", dir_);
  }

  std::string file() const { return dir_ + "/tovarix/config.json"; }

  // Writes the bytes as given, without saveConfig(), so that damaged content can be set up too.
  void put(const std::string& content) const {
    fs::create_directories(dir_ + "/tovarix");
    std::ofstream(file(), std::ios::binary) << content;
  }

  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  ScopedEnv env_;
};

TEST_F(ConfigFile, PathIsUnderTheConfigFolder) {
  EXPECT_EQ(configPath(), file());
}

TEST(ConfigPath, HomeFallbackAndNoFolder) {
  ScopedEnv env;
  env.unset("XDG_CONFIG_HOME");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(configPath(), "/home/someone/.config/tovarix/config.json");
  // A relative path is treated like an unset variable, so the result is the same HOME fallback as
  // before and does not depend on the working directory.
  env.set("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(configPath(), "/home/someone/.config/tovarix/config.json");
  env.unset("HOME");
  EXPECT_EQ(configPath(), "");
}

TEST_F(ConfigFile, LoadsLenientlyAndNeverFails) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    config want;
  };
  // The values of want are positional: language, latest version, check time, history. Fields left
  // out take the defaults of config, where history is on. The fields are read independently, so a
  // bad one falls back to its default and its neighbours are kept. 18446744073709551615 is 2^64 -
  // 1, more than a signed 64-bit time can hold, and gives 0 rather than a wrapped value.
  const Case cases[] = {
      {"no file", nullptr, {}},
      {"empty object", "{}", {}},
      {"empty file", "", {}},
      {"not JSON", "lang=de\n", {}},
      {"truncated", "{\"lang\": \"de\", \"latest\": ", {}},
      {"not an object", "[\"de\"]", {}},
      {"all fields", "{\"lang\":\"ja\",\"latest\":\"1.2.3\",\"checked_at\":1700000000}", {"ja", "1.2.3", 1700000000}},
      {"keys in any case, unknown keys ignored",
       "{\"LANG\":\"fr\",\"Latest\":\"0.9.1\",\"Checked_At\":-5,\"theme\":\"dark\",\"x\":{\"y\":1}}",
       {"fr", "0.9.1", -5}},
      {"wrong types stay empty, the rest is read",
       "{\"lang\":7,\"latest\":\"2.0.0\",\"checked_at\":\"yesterday\"}", {"", "2.0.0", 0}},
      {"fraction is not a time", "{\"lang\":\"de\",\"checked_at\":1.5}", {"de", "", 0}},
      {"too large for the time", "{\"lang\":\"de\",\"checked_at\":18446744073709551615}", {"de", "", 0}},
      {"null fields", "{\"lang\":null,\"latest\":null,\"checked_at\":null}", {}},
      {"unknown language is kept as written", "{\"lang\":\"tlh\"}", {"tlh", "", 0}},
      {"runs not kept", "{\"lang\":\"de\",\"history\":false}", {"de", "", 0, false}},
      {"history that is no boolean keeps runs", "{\"history\":0}", {}},
  };
  for (const auto& c : cases) {
    // Removes what the previous case wrote; otherwise "no file" and the cases expecting defaults
    // could read an older record.
    fs::remove_all(dir_ + "/tovarix");
    if (c.content) put(c.content);
    config got = loadConfig();
    EXPECT_EQ(got.Lang, c.want.Lang) << c.name;
    EXPECT_EQ(got.Latest, c.want.Latest) << c.name;
    EXPECT_EQ(got.CheckedAt, c.want.CheckedAt) << c.name;
    EXPECT_EQ(got.History, c.want.History) << c.name;
  }
}

TEST_F(ConfigFile, UnreadableFileGivesEmptyValues) {
  fs::create_directories(file());  // a folder where the file should be
  config got = loadConfig();
  EXPECT_EQ(got.Lang, "");
  EXPECT_EQ(got.CheckedAt, 0);
}

TEST_F(ConfigFile, WritesTheExactFileForm) {
  struct Case {
    config in;
    const char* want;
  };
  const Case cases[] = {
      {{"de", "1.2.3", 1700000000}, "{\n  \"lang\": \"de\",\n  \"latest\": \"1.2.3\",\n  \"checked_at\": 1700000000\n}\n"},
      {{}, "{}\n"},
      {{"zh-TW", "", 0}, "{\n  \"lang\": \"zh-TW\"\n}\n"},
      {{"", "0.2.4", 0}, "{\n  \"latest\": \"0.2.4\"\n}\n"},
      {{"", "", -1}, "{\n  \"checked_at\": -1\n}\n"},
      {{"a\"b\\c\n\x01", "ü", 0}, "{\n  \"lang\": \"a\\\"b\\\\c\\n\\u0001\",\n  \"latest\": \"ü\"\n}\n"},
      {{"\xff", "", 0}, "{\n  \"lang\": \"\xEF\xBF\xBD\"\n}\n"},
      {{"de", "", 0, false}, "{\n  \"lang\": \"de\",\n  \"history\": false\n}\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(saveConfig(c.in)) << c.want;
    EXPECT_EQ(read(), c.want);
  }
  // A shorter record replaces a longer one completely.
  put(std::string(200, ' ') + "{}");
  // The old content is 202 bytes and the new record 19. If the file were overwritten in place
  // without being cut, the rest of the spaces and the old "{}" would follow the new text.
  ASSERT_TRUE(saveConfig({"ru", "", 0}));
  EXPECT_EQ(read(), "{\n  \"lang\": \"ru\"\n}\n");
}

TEST_F(ConfigFile, SavedRecordReadsBack) {
  // The time is larger than 32 bits can hold, so a narrower type anywhere on the way would show.
  config in{"ko", "3.10.0", 1234567890123};
  ASSERT_TRUE(saveConfig(in));
  config out = loadConfig();
  EXPECT_EQ(out.Lang, in.Lang);
  EXPECT_EQ(out.Latest, in.Latest);
  EXPECT_EQ(out.CheckedAt, in.CheckedAt);
}

TEST_F(ConfigFile, LanguageSaveKeepsTheUpdateFields) {
  put("{\"lang\":\"en\",\"latest\":\"0.3.0\",\"checked_at\":1711111111}");
  // saveConfig() writes the whole record and merges nothing. Code that changes one field must load
  // first, as here, or the other fields are lost.
  config c = loadConfig();
  c.Lang = "pt";
  ASSERT_TRUE(saveConfig(c));
  EXPECT_EQ(read(), "{\n  \"lang\": \"pt\",\n  \"latest\": \"0.3.0\",\n  \"checked_at\": 1711111111\n}\n");
}

TEST_F(ConfigFile, CreatesFolderAndFileWithTheirModes) {
  // Clear the umask so that the modes asked for are the modes seen.
  mode_t old = ::umask(0);
  env_.set("XDG_CONFIG_HOME", dir_ + "/deep/er");
  Status s = saveConfig({"es", "", 0});
  ::umask(old);
  // The umask belongs to the whole process and is put back before this check, because a failing
  // ASSERT leaves the function at once.
  ASSERT_TRUE(s) << s.error().text;
  struct stat st;
  // Starts at the first missing level: the folders above tovarix are created as well and get the
  // same mode.
  for (const auto& d : {dir_ + "/deep", dir_ + "/deep/er", dir_ + "/deep/er/tovarix"}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
  ASSERT_EQ(::stat((dir_ + "/deep/er/tovarix/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ConfigFile, UmaskStillApplies) {
  mode_t old = ::umask(077);
  Status s = saveConfig({"es", "", 0});
  ::umask(old);
  ASSERT_TRUE(s);
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The file is asked for with 0644, and a umask of 077 takes away the group and other bits: 0644
  // & ~077 = 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(SaveConfig, NoConfigFolder) {
  ScopedEnv env;
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  Status s = saveConfig({"de", "", 0});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "no config directory");
  // Without a folder, saving reports an error but loading still returns the defaults.
  config c = loadConfig();
  EXPECT_EQ(c.Lang, "");
  EXPECT_EQ(c.Latest, "");
  EXPECT_EQ(c.CheckedAt, 0);
}

TEST_F(ConfigFile, OsErrorsCarryTheirText) {
  // The temporary stream closes at the end of the statement, so the plain file exists before
  // saveConfig() tries to use its name as a folder.
  std::ofstream(dir_ + "/tovarix") << "a file where the folder belongs";
  Status s = saveConfig({"de", "", 0});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text.find(dir_ + "/tovarix"), std::string::npos) << s.error().text;
  EXPECT_NE(s.error().text.find("Not a directory"), std::string::npos) << s.error().text;

  fs::remove(dir_ + "/tovarix");
  // Now the folder can be created and the failure comes from the file itself, which takes a
  // different path to the error text.
  fs::create_directories(file());  // the file's name is taken by a folder
  s = saveConfig({"de", "", 0});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text.find("Is a directory"), std::string::npos) << s.error().text;
}

TEST_F(ConfigFile, UnknownSavedLanguageIsGuessedAtStart) {
  put("{\"lang\":\"xx\"}");
  ScopedEnv env;
  // These could decide the language ahead of LANG if the machine running the test has them set.
  for (const char* v : {"TOVARIX_LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.unset(v);
  env.set("LANG", "ja_JP.UTF-8");
  const langStart got = startupLang(loadConfig().Lang);
  EXPECT_EQ(got.lang, "ja");
  // A saved code that is not supported counts as no choice at all, so the start is treated as a
  // first run.
  EXPECT_TRUE(got.firstRun);
}

}  // namespace
}  // namespace tovarix
