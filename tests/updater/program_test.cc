// The built program in a pseudo-terminal: the offer at an ordinary start,
// accepted with Enter or declined with "n". The program is a copy in a
// temporary folder, since an accepted offer replaces it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/unique_fd.h"
#include "support/paths.h"
#include "ui/config.h"
#include "updater/install.h"
#include "updater/update_helpers.h"

namespace tovarix {
namespace {

using testing::readAll;
using testing::ReleaseSite;
using testing::writeAll;

// The release server address the test build has built in.
constexpr int kReleasePort = 18444;
constexpr auto kPatience = std::chrono::seconds(20);
const std::string kNewProgram = "#!/bin/sh\necho new-tovarix\n";
const std::string kUnknownLang = "tovarix: unknown language \"xx\" (en, zh-CN, zh-TW, ja, ko, es, fr, de, pt, ru)\n";

struct Session {
  pid_t pid = -1;
  UniqueFd master;
  std::string seen;

  // Reads until want has appeared (or the program ended / time ran out).
  bool readUntil(const std::string& want) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    char buf[1024];
    while (want.empty() || seen.find(want) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n <= 0) return want.empty();  // EIO: the program has ended
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void type(const std::string& s) const { (void)!::write(master.get(), s.data(), s.size()); }
  int wait() {
    readUntil("");
    int ws = 0;
    for (auto end = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < end;) {
      if (::waitpid(pid, &ws, WNOHANG) == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &ws, 0);
    return -1;
  }
};

class ProgramOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testing::tempDir();
    std::filesystem::create_directory(root + "/bin");
    exe = root + "/bin/tovarix";
    std::filesystem::copy_file(testing::programPath(), exe);
    site = ReleaseSite::start("127.0.0.1", kReleasePort);
    ASSERT_TRUE(site) << "port " << kReleasePort << " is taken";
    site->serve("/v", "v0.3.0\n");
    site->serve("/dl/v0.3.0/" + assetName(), kNewProgram);
    site->serve("/dl/v0.3.0/checksums.txt", sha256Hex(kNewProgram) + "  " + assetName() + "\n");
  }

  void settings(const std::string& latest, std::int64_t checkedAt) {
    std::filesystem::create_directories(root + "/config/tovarix");
    std::string json = "{\n  \"latest\": \"" + latest + "\",\n  \"checked_at\": " + std::to_string(checkedAt) + "\n}\n";
    writeAll(root + "/config/tovarix/config.json", json);
  }

  // Starts the copy on a new pseudo-terminal as its controlling terminal,
  // with echo and output processing off so the bytes read are those written.
  Session start(const std::vector<std::string>& args, std::vector<std::string> extraEnv) {
    Session s;
    int m = -1, sl = -1;
    if (::openpty(&m, &sl, nullptr, nullptr, nullptr) != 0) return s;
    s.master.reset(m);
    UniqueFd slave(sl);
    termios t{};
    ::tcgetattr(sl, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(sl, TCSANOW, &t);

    std::vector<std::string> argStore = testing::programCommand(exe);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = {"HOME=" + root,    "XDG_CONFIG_HOME=" + root + "/config",
                                         "TOVARIX_LANG=en", "PATH=/usr/bin:/bin",
                                         "TERM=xterm",      "SSL_CERT_FILE=" + testing::caFile()};
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Only async-signal-safe calls between fork and exec.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::ioctl(sl, TIOCSCTTY, 0);
      ::dup2(sl, 0);
      ::dup2(sl, 1);
      ::dup2(sl, 2);
      if (sl > 2) ::close(sl);
      ::close(m);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    s.pid = pid;
    return s;
  }

  std::string root, exe;
  std::unique_ptr<ReleaseSite> site;
};

TEST_F(ProgramOffer, EnterAcceptsAndTheProgramEnds) {
  const std::string original = readAll(exe);
  Session s = start({"--lang", "xx"}, {});
  ASSERT_GT(s.pid, 0);
  const std::string ask = "\33[33m↑ tovarix v0.3.0 is out (you have v0.2.3). Update now?\33[0m \33[2m[Y/n]\33[0m ";
  ASSERT_TRUE(s.readUntil("[Y/n]")) << s.seen;
  s.type("\r");
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(s.seen, ask + "\33[32m✓ Updated to v0.3.0\33[0m\nRun tovarix again to use the new version.\n");

  EXPECT_EQ(readAll(exe), kNewProgram);
  EXPECT_EQ(readAll(exe + ".old"), original);
  EXPECT_EQ(site->asked("/v"), 1);
  EXPECT_EQ(testing::folderState(root + "/bin").size(), 2u);
}

TEST_F(ProgramOffer, NDeclinesAndTheRunGoesOn) {
  // Looked up half an hour ago: the saved version is offered without asking the server.
  settings(
      "0.2.4",
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
          1800);
  const std::string original = readAll(exe);
  Session s = start({"--lang", "xx"}, {"NO_COLOR=1"});
  ASSERT_GT(s.pid, 0);
  ASSERT_TRUE(s.readUntil("[Y/n] ")) << s.seen;
  s.type("n\r");
  EXPECT_EQ(s.wait(), 2);
  EXPECT_EQ(s.seen, "↑ tovarix v0.2.4 is out (you have v0.2.3). Update now? [Y/n] " + kUnknownLang);
  EXPECT_EQ(site->requestCount(), 0u);
  EXPECT_EQ(readAll(exe), original);
  EXPECT_FALSE(std::filesystem::exists(exe + ".old"));
}

}  // namespace
}  // namespace tovarix
