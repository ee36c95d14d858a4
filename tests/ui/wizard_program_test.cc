// Drives the built program through a pseudo-terminal, as a person would.
// The test build's built-in list names only loopback resolvers, and its list
// server address is on loopback too, so nothing leaves the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/tmux_session.h"

namespace tovarix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPromptWait = 10s;
constexpr auto kRunWait = 60s;
// The end of a painted prompt, where the program waits for an answer.
const std::string kPromptEnd = "\33[0m: ";

// The program started without arguments on a fresh pseudo-terminal.
class PtyProgram {
 public:
  explicit PtyProgram(const std::vector<std::string>& extraEnv) {
    home_ = testing::tempDir();
    std::vector<std::string> envStore = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config",
                                         "TOVARIX_NO_UPDATE=1", "LANG=C", "TERM=xterm",
                                         "PATH=/usr/bin:/bin"};
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argStore = testing::programCommand(testing::programPath());

    // Everything the child needs is prepared before the fork.
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 100;

    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }

  ~PtyProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& home() const { return home_; }

  // Reads until the output after the last match contains s.
  bool expect(const std::string& s, Clock::duration wait = kPromptWait) {
    auto until = Clock::now() + wait;
    for (;;) {
      auto at = out.find(s, mark_);
      if (at != std::string::npos) {
        mark_ = at + s.size();
        return true;
      }
      if (!readSome(until)) return false;
    }
  }

  void send(const std::string& s) { (void)!write(master_, s.data(), s.size()); }

  // Reads to the end of the output and returns the exit status (-1 on a hang).
  int finish(Clock::duration wait = kRunWait) {
    auto until = Clock::now() + wait;
    while (readSome(until)) {
    }
    if (Clock::now() >= until) return -1;
    int ws = 0;
    if (waitpid(pid_, &ws, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }

  std::string out;

 private:
  // False at the end of the output (the child closed the terminal) or at `until`.
  bool readSome(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child has gone
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  std::string home_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::size_t mark_ = 0;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Enter everywhere; whether the IP question shows depends on this machine's
// routes, so the answers follow the questions as they come.
TEST(WizardProgram, AllDefaultsPrintsTheBareCommandAndRuns) {
  PtyProgram p({"TOVARIX_LANG=en"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.expect("What to test?")) << p.out;
  ASSERT_TRUE(p.expect(kPromptEnd)) << p.out;
  p.send("\n");
  ASSERT_TRUE(p.expect("?")) << p.out;  // IP version? or Rounds per resolver?
  if (p.out.find("IP version?") != std::string::npos) {
    ASSERT_TRUE(p.expect(kPromptEnd)) << p.out;
    p.send("\n");
    ASSERT_TRUE(p.expect("Rounds per resolver?")) << p.out;
  }
  ASSERT_TRUE(p.expect(kPromptEnd)) << p.out;
  p.send("\n");
  ASSERT_TRUE(p.expect("Also save the result as a file?")) << p.out;
  ASSERT_TRUE(p.expect(kPromptEnd)) << p.out;
  p.send("\n");

  // The terminal turns each line feed into CR LF.
  ASSERT_TRUE(p.expect("\r\n\33[2mTo run the same test without the menu:\33[0m\r\n  \33[36mtovarix\33[0m\r\n\r\n"))
      << p.out;
  EXPECT_TRUE(p.expect("No resolver answered", kRunWait)) << p.out;
  EXPECT_EQ(p.finish(), 0) << p.out;
}

TEST(WizardProgram, EndOfInputAtTheFirstPromptRunsNothing) {
  PtyProgram p({"TOVARIX_LANG=en", "NO_COLOR=1"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.expect("  0) Exit\r\nChoice [1]: ")) << p.out;
  p.send("\x04");
  EXPECT_EQ(p.finish(), 0) << p.out;
  EXPECT_EQ(p.out.find("To run the same test"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("No resolver answered"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("\33["), std::string::npos) << "NO_COLOR still painted: " << p.out;
}

TEST(WizardProgram, FirstRunStartsWithTheLanguageMenu) {
  PtyProgram p({});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.expect("Language / 语言")) << p.out;
  ASSERT_TRUE(p.expect("\33[0m) \33[2mExit\33[0m\r\n")) << p.out;
  EXPECT_EQ(p.out.find("What to test?"), std::string::npos);
  ASSERT_TRUE(p.expect(kPromptEnd)) << p.out;
  p.send("8\n");
  ASSERT_TRUE(p.expect("Sprache: Deutsch")) << p.out;
  ASSERT_TRUE(p.expect("Was soll getestet werden?")) << p.out;
  ASSERT_TRUE(p.expect(kPromptEnd)) << p.out;
  p.send("0\n");
  EXPECT_EQ(p.finish(), 0) << p.out;
  EXPECT_EQ(slurp(p.home() + "/config/tovarix/config.json"), "{\n  \"lang\": \"de\"\n}\n");
}

// The menu as a person sees it in a real terminal (tmux renders the screen):
// only what is on screen counts, not the bytes that painted it, so the same
// walk holds for any console layer between the program and the terminal.
class WizardTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }
  std::unique_ptr<testing::TmuxSession> start(const std::vector<std::string>& extraEnv) {
    home_ = testing::tempDir();
    std::vector<std::string> env = {"HOME=" + home_,         "XDG_CONFIG_HOME=" + home_ + "/config",
                                    "TOVARIX_NO_UPDATE=1",   "LANG=C.UTF-8",
                                    "TERM=xterm-256color",   "PATH=/usr/bin:/bin",
                                    "SSL_CERT_FILE=" + testing::caFile()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return std::make_unique<testing::TmuxSession>(100, 30, testing::programCommand(testing::programPath()), env);
  }
  static bool shows(const testing::TmuxSession& s, const std::string& text, std::chrono::milliseconds wait = 20s) {
    return s.waitForScreen([&](const std::string& screen) { return screen.find(text) != std::string::npos; }, wait);
  }
  std::string home_;
};

TEST_F(WizardTerminal, FirstRunPicksChineseAndExits) {
  auto s = start({});
  ASSERT_TRUE(s->ok());
  ASSERT_TRUE(shows(*s, "Language / 语言")) << s->screen();
  ASSERT_TRUE(shows(*s, "Choice [1]:")) << s->screen();
  s->sendKeys("2");
  s->sendKeys("Enter");
  ASSERT_TRUE(shows(*s, "要测试什么？")) << s->screen();
  s->sendKeys("0");
  s->sendKeys("Enter");
  EXPECT_EQ(s->waitForExit(20s), 0) << s->screen();
  EXPECT_NE(slurp(home_ + "/config/tovarix/config.json").find("\"lang\": \"zh"), std::string::npos);
}

TEST_F(WizardTerminal, DefaultsRunAndShowTheCommandLine) {
  auto s = start({"TOVARIX_LANG=en"});
  ASSERT_TRUE(s->ok());
  // Enter at every question; which ones show depends on this machine's routes.
  for (int i = 0; i < 6 && !shows(*s, "To run the same test without the menu:", 3s); ++i) {
    ASSERT_TRUE(shows(*s, "]:")) << s->screen();
    s->sendKeys("Enter");
  }
  ASSERT_TRUE(shows(*s, "To run the same test without the menu:")) << s->screen();
  EXPECT_TRUE(shows(*s, "No resolver answered", 60s)) << s->screen();
  EXPECT_EQ(s->waitForExit(30s), 0) << s->screen();
}

}  // namespace
}  // namespace tovarix
