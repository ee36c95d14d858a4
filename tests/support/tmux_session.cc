#include "support/tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/paths.h"

namespace tovarix::testing {
namespace {

constexpr std::string_view kTmux = "/usr/bin/tmux";
constexpr std::chrono::milliseconds kPollEvery{50};
constexpr std::chrono::seconds kTmuxCallLimit{30};
constexpr std::string_view kHide = "\33[?25l";
constexpr std::string_view kShow = "\33[?25h";

// The pane's command: waits for the go file (so the recording is in place
// before the first byte), runs the program, writes its status and then keeps
// the pane as the program left it. A caught INT keeps the shell alive through
// Ctrl-C while the program still gets the default disposition.
constexpr std::string_view kPaneScript =
    "trap : INT\n"
    "go=$1; status=$2; shift 2\n"
    "while [ ! -e \"$go\" ]; do sleep 0.05; done\n"
    "\"$@\"\n"
    "s=$?\n"
    "echo $s > \"$status.tmp\" && mv \"$status.tmp\" \"$status\"\n"
    "exec sleep 3600\n";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs argv with stdin from /dev/null and returns what it printed on stdout;
// gives up (killing it) after kTmuxCallLimit.
std::string runCapture(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> cargv;
  std::vector<std::string> store = argv;
  for (auto& a : store) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(fds[1], 1);
    ::dup2(null, 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + kTmuxCallLimit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (pid > 0) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
  }
  return out;
}

}  // namespace

bool TmuxSession::available() { return ::access(std::string(kTmux).c_str(), X_OK) == 0; }

TmuxSession::TmuxSession(int cols, int rows, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env)
    : dir_(tempDir()), socket_(dir_ + "/tmux.sock"), log_(dir_ + "/written") {
  std::vector<std::string> args = {"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows),
                                   "-s", "t", "sh", "-c", std::string(kPaneScript), "sh", dir_ + "/go",
                                   dir_ + "/status", "/usr/bin/env", "-i"};
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(), argv.begin(), argv.end());
  // The pane keeps its size even though no client ever attaches.
  for (const char* a : {";", "set-option", "-t", "t", "window-size", "manual"}) args.emplace_back(a);
  for (const char* a : {";", "set-option", "-t", "t", "status", "off"}) args.emplace_back(a);
  args.insert(args.end(), {";", "pipe-pane", "-t", "t", "-O", "cat >> '" + log_ + "'"});
  tmux(args);
  // pipe-pane opens the log from its own shell; wait for it before the go.
  const auto end = std::chrono::steady_clock::now() + kTmuxCallLimit;
  while (::access(log_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(kPollEvery);
  ok_ = ::access(log_.c_str(), F_OK) == 0 && paneFormat("#{pane_pid}") != "";
  std::ofstream(dir_ + "/go") << "go\n";
}

TmuxSession::~TmuxSession() { tmux({"kill-server"}); }

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {std::string(kTmux), "-u", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCapture(argv);
}

std::string TmuxSession::paneFormat(const std::string& fmt) const {
  std::string s = tmux({"display-message", "-p", "-t", "t", fmt});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string TmuxSession::screen(bool escapes) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  if (escapes) args.push_back("-e");
  return tmux(args);
}

std::string TmuxSession::written() const { return slurp(log_); }

void TmuxSession::sendKeys(const std::string& keys) const { tmux({"send-keys", "-t", "t", keys}); }

bool TmuxSession::waitForScreen(const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds limit, bool escapes) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred(screen(escapes))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
}

int TmuxSession::waitForExit(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string s = slurp(dir_ + "/status");
    if (!s.empty()) return std::atoi(s.c_str());
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(kPollEvery);
  }
}

bool TmuxSession::cursorVisible() const { return paneFormat("#{cursor_flag}") == "1"; }

bool cursorRestored(const std::string& bytes) {
  const auto hide = bytes.rfind(kHide);
  if (hide == std::string::npos) return true;
  return bytes.find(kShow, hide) != std::string::npos;
}

}  // namespace tovarix::testing
