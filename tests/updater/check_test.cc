// The update check as the entry runs it: when it looks up, what it prints,
// what it remembers, and how it answers an explicit --update.
#include "updater/check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/clock.h"
#include "core/paint.h"
#include "platform/unique_fd.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "ui/catalog.h"
#include "ui/config.h"
#include "updater/install.h"
#include "updater/update_helpers.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::readAll;
using testing::ReleaseSite;
using testing::writeAll;

const std::string kNewProgram = "#!/bin/sh\necho new-tovarix\n";
const std::string kOldProgram = "#!/bin/sh\necho old-tovarix\n";
constexpr std::int64_t kHour = 3600;

std::int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testing::tempDir();
    env.set("XDG_CONFIG_HOME", root + "/config");
    env.unset("TOVARIX_NO_UPDATE");
    env.unset("NO_COLOR");
    curLang = "en";
    useColor = false;
    site = ReleaseSite::start();
    ASSERT_TRUE(site);
    site->serve("/v", "0.3.0\n");
    site->serve("/dl/v0.3.0/" + assetName(), kNewProgram);
    site->serve("/dl/v0.3.0/checksums.txt", sha256Hex(kNewProgram) + "  " + assetName() + "\n");
    exe = root + "/tovarix";
    writeAll(exe, kOldProgram);
    ::chmod(exe.c_str(), 0755);
  }
  void TearDown() override {
    useColor = false;
    curLang = "en";
  }

  void saveSettings(std::string latest, std::int64_t checkedAt, std::string lang = "") {
    ASSERT_TRUE(saveConfig(config{std::move(lang), std::move(latest), checkedAt}));
  }

  checkOutcome check(const std::vector<std::string>& args, std::string version = "0.2.3", int inFd = -1,
                     Writer* to = nullptr) {
    return checkUpdate(args, updateEnv{std::move(version), {site->base(), ""}, exe, inFd, to ? to : &err});
  }

  testing::ScopedEnv env;
  std::string root, exe;
  std::unique_ptr<ReleaseSite> site;
  StringWriter err;
};

const std::string kNote030 = "tovarix v0.3.0 is available: run tovarix --update\n";

TEST_F(Check, WithinTheHourTheSavedVersionIsUsed) {
  struct Case {
    std::string latest;
    std::int64_t age;  // seconds since CheckedAt; negative: in the future
    std::string want;
  };
  const Case kCases[] = {
      {"0.2.4", 30 * 60, "tovarix v0.2.4 is available: run tovarix --update\n"},
      {"0.2.3", 30 * 60, ""},
      {"", 30 * 60, ""},
      {"0.2.4", kHour - 10, "tovarix v0.2.4 is available: run tovarix --update\n"},
      // A time in the future waits for an hour after it.
      {"0.2.4", -10 * 60, "tovarix v0.2.4 is available: run tovarix --update\n"},
      {"0.2.3", -kHour, ""},
  };
  for (const auto& c : kCases) {
    saveSettings(c.latest, nowSeconds() - c.age);
    err.text.clear();
    auto r = check({});
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(err.text, c.want) << c.latest << " " << c.age;
  }
  EXPECT_EQ(site->requestCount(), 0u);
}

TEST_F(Check, AfterTheHourItLooksUpAndRemembers) {
  for (std::int64_t checkedAt : {std::int64_t{0}, nowSeconds() - 2 * kHour, nowSeconds() - kHour - 5}) {
    saveSettings("0.2.4", checkedAt, "de");
    err.text.clear();
    std::int64_t before = nowSeconds();
    auto r = check({"-q"});
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(err.text, kNote030) << checkedAt;
    config c = loadConfig();
    EXPECT_EQ(c.Lang, "de");  // as loaded, not this run's language
    EXPECT_EQ(c.Latest, "0.3.0");
    EXPECT_GE(c.CheckedAt, before);
    EXPECT_LE(c.CheckedAt, nowSeconds());
  }
  EXPECT_EQ(site->asked("/v"), 3);
}

TEST_F(Check, AtMostOnceAnHour) {
  for (int i = 0; i < 3; ++i) {
    err.text.clear();
    (void)check({});
    EXPECT_EQ(err.text, kNote030);
  }
  EXPECT_EQ(site->asked("/v"), 1);
}

TEST_F(Check, FailedLookupFallsBackToTheSavedVersion) {
  site->serve("/v", HttpReply{503, ""});
  saveSettings("0.2.4", nowSeconds() - 2 * kHour);
  auto r = check({});
  EXPECT_FALSE(r.handled);
  EXPECT_EQ(err.text, "tovarix v0.2.4 is available: run tovarix --update\n");
  EXPECT_EQ(loadConfig().CheckedAt <= nowSeconds() - 2 * kHour, true);  // nothing saved
}

TEST_F(Check, SilentServerCostsAtMostTwoSeconds) {
  HttpReply hold;
  hold.hold = true;
  site->serve("/v", hold);
  auto t0 = Clock::now();
  auto r = check({});
  auto took = Clock::now() - t0;
  EXPECT_FALSE(r.handled);
  EXPECT_EQ(err.text, "");
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(site->asked("/v"), 1);
}

TEST_F(Check, WhenItDoesNotLookAtAll) {
  struct Case {
    std::vector<std::string> args;
    std::string noUpdate, version;
    bool looks;
  };
  const Case kCases[] = {
      {{"-h"}, "", "0.2.3", false},
      {{"--version"}, "", "0.2.3", false},
      {{"-q", "--list"}, "", "0.2.3", false},
      {{"--offline"}, "", "0.2.3", false},
      {{"-n", "3", "-offline"}, "", "0.2.3", false},
      {{}, "1", "0.2.3", false},
      {{}, "0", "0.2.3", false},
      {{}, "", "dev", false},
      {{}, "", "0.2.3-rc1", false},
      {{"--offline=true"}, "", "0.2.3", true},
      {{"--update", "--json"}, "", "0.2.3", true},  // not explicit: the hourly rule
      {{}, "", "0.2.3", true},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    saveSettings("", 0);
    if (c.noUpdate.empty())
      env.unset("TOVARIX_NO_UPDATE");
    else
      env.set("TOVARIX_NO_UPDATE", c.noUpdate);
    std::size_t before = site->requestCount();
    auto r = check(c.args, c.version);
    EXPECT_FALSE(r.handled) << shown;
    EXPECT_EQ(site->requestCount() > before, c.looks) << shown << c.noUpdate << c.version;
  }
}

TEST_F(Check, ExplicitUpdate) {
  struct Case {
    const char* what;
    std::string version;
    HttpReply v;
    std::string sums;
    int status;
    std::string want;
  };
  const std::string goodSums = sha256Hex(kNewProgram) + "  " + assetName() + "\n";
  const Case kCases[] = {
      {"installs", "0.2.3", {200, "v0.3.0\n"}, goodSums, 0, "✓ Updated to v0.3.0\n"},
      {"already latest", "0.2.3", {200, "0.2.3"}, goodSums, 0, "tovarix v0.2.3 is the latest version\n"},
      {"newer installed", "0.4.0", {200, "0.3.0"}, goodSums, 0, "tovarix v0.4.0 is the latest version\n"},
      {"lookup fails", "0.2.3", {503, ""}, goodSums, 1, "tovarix: update failed: no release information\n"},
      {"bad checksum",
       "0.2.3",
       {200, "0.3.0"},
       std::string(64, 'a') + "  " + assetName() + "\n",
       1,
       "tovarix: update failed: checksum mismatch for " + assetName() + "\n"},
      {"development build",
       "dev",
       {200, "0.3.0"},
       goodSums,
       1,
       "tovarix: a development build does not update itself\n"},
  };
  for (const auto& c : kCases) {
    // A fresh lookup saying "up to date" does not stop an explicit one.
    saveSettings("0.2.3", nowSeconds());
    writeAll(exe, kOldProgram);
    site->serve("/v", c.v);
    site->serve("/dl/v0.3.0/checksums.txt", c.sums);
    err.text.clear();
    auto r = check({"--update"}, c.version);
    EXPECT_TRUE(r.handled) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(err.text, c.want) << c.what;
  }
  EXPECT_EQ(readAll(exe), kOldProgram);  // the last runs installed nothing
}

TEST_F(Check, ExplicitUpdateWithoutPermission) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string ca = root + "/ca.pem";
  std::filesystem::copy_file(testing::caFile(), ca);
  ::chmod(ca.c_str(), 0644);
  env.set("SSL_CERT_FILE", ca);
  checkOutcome r;
  {
    testing::AsNobody drop;
    r = check({"--update"});
  }
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err.text, "tovarix: no permission to replace " + exe +
                          "; run it with sudo, or install again: curl -fsSL https://127.0.0.1:18443/i | sh\n");
  EXPECT_EQ(readAll(exe), kOldProgram);
}

// A pseudo-terminal for the offer: the check reads answers from it and writes
// to it, with echo and output processing off so the bytes read back are
// exactly those written.
struct Pty {
  UniqueFd master, slave;
  bool open() {
    int m = -1, s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) return false;
    master.reset(m);
    slave.reset(s);
    termios t{};
    ::tcgetattr(s, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    return ::tcsetattr(s, TCSANOW, &t) == 0;
  }
  void type(const std::string& s) const { (void)!::write(master.get(), s.data(), s.size()); }
  std::string drain() const {
    std::string out;
    pollfd p{master.get(), POLLIN, 0};
    char buf[512];
    while (::poll(&p, 1, 200) > 0) {
      ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST_F(Check, OfferInATerminal) {
  const std::string ask = "\33[33m↑ tovarix v0.3.0 is out (you have v0.2.3). Update now?\33[0m \33[2m[Y/n]\33[0m ";
  const std::string done = "\33[32m✓ Updated to v0.3.0\33[0m\nRun tovarix again to use the new version.\n";
  struct Case {
    std::string typed;
    bool accepts;
  };
  const Case kCases[] = {
      {"\r", true},   {"y\r", true},   {"  YES \r", true}, {"yup\r", true}, {"\x04", true},  // end of input
      {"n\r", false}, {"no\r", false}, {"x\r", false},     {" N\r", false},
  };
  useColor = true;  // as the command layer decides for a terminal
  for (const auto& c : kCases) {
    Pty pty;
    ASSERT_TRUE(pty.open());
    FdWriter term(pty.slave.get());
    saveSettings("0.3.0", nowSeconds());
    writeAll(exe, kOldProgram);
    pty.type(c.typed + "left for the menu\r");
    auto r = check({}, "0.2.3", pty.slave.get(), &term);
    EXPECT_EQ(r.handled, c.accepts) << c.typed;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pty.drain(), ask + (c.accepts ? done : "")) << c.typed;
    EXPECT_EQ(readAll(exe), c.accepts ? kNewProgram : kOldProgram) << c.typed;
    // The answer took its own line and nothing more.
    EXPECT_EQ(readAnswer(pty.slave.get()), "left for the menu") << c.typed;
  }
}

// The run language's own yes goes through the whole offer: read, accepted,
// installed.
TEST_F(Check, OfferTakesTheRunLanguagesYes) {
  struct Case {
    const char* lang;
    std::string typed;
    bool accepts;
  };
  const Case kCases[] = {{"ru", "Да\r", true}, {"de", "j\r", true}, {"fr", "non\r", false}};
  for (const auto& c : kCases) {
    curLang = c.lang;
    Pty pty;
    ASSERT_TRUE(pty.open());
    FdWriter term(pty.slave.get());
    saveSettings("0.3.0", nowSeconds());
    writeAll(exe, kOldProgram);
    pty.type(c.typed);
    auto r = check({}, "0.2.3", pty.slave.get(), &term);
    EXPECT_EQ(r.handled, c.accepts) << c.lang << " " << c.typed;
    EXPECT_EQ(readAll(exe), c.accepts ? kNewProgram : kOldProgram) << c.lang << " " << c.typed;
  }
}

// With the colour switch off (NO_COLOR, or no terminal on standard error)
// the prompt is plain text, even on a terminal.
TEST_F(Check, NoColourWhenSwitchedOff) {
  Pty pty;
  ASSERT_TRUE(pty.open());
  FdWriter term(pty.slave.get());
  saveSettings("0.3.0", nowSeconds());
  pty.type("n\r");
  (void)check({}, "0.2.3", pty.slave.get(), &term);
  EXPECT_EQ(pty.drain(), "↑ tovarix v0.3.0 is out (you have v0.2.3). Update now? [Y/n] ");
}

TEST_F(Check, NoteIsDimOnATerminalWithoutInput) {
  // Standard error is a terminal but standard input is not: the note, in colour.
  useColor = true;
  Pty pty;
  ASSERT_TRUE(pty.open());
  FdWriter term(pty.slave.get());
  saveSettings("0.3.0", nowSeconds());
  auto r = check({}, "0.2.3", -1, &term);
  EXPECT_FALSE(r.handled);
  EXPECT_EQ(pty.drain(), "\33[2m" + kNote030.substr(0, kNote030.size() - 1) + "\33[0m\n");
}

}  // namespace
}  // namespace tovarix
