#include "support/doh3_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "support/paths.h"
#include "support/unbound_server.h"

extern char** environ;

namespace tovarix::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

const char* modeName(Doh3Mode m) {
  switch (m) {
    case Doh3Mode::normal: return "";
    case Doh3Mode::status: return "status";
    case Doh3Mode::reset: return "reset";
    case Doh3Mode::goaway: return "goaway";
    case Doh3Mode::bighead: return "bighead";
    case Doh3Mode::bigbody: return "bigbody";
    case Doh3Mode::silent: return "silent";
    case Doh3Mode::alpn: return "alpn";
    case Doh3Mode::close: return "close";
    case Doh3Mode::closeAfter: return "closeafter";
  }
  return "";
}

// Reads fd until the program says it listens, within the limit; what came
// after that line is left in rest.
bool waitReady(int fd, std::string& rest) {
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[256];
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    if (auto at = got.find("ready\n"); at != std::string::npos) {
      rest = got.substr(at + 6);
      return true;
    }
  }
}

}  // namespace

std::string Doh3Server::program() {
#ifdef TOVARIX_DOH3_GO
  if (::access(TOVARIX_DOH3_GO, X_OK) == 0) return TOVARIX_DOH3_GO;
#endif
  return {};
}

bool Doh3Server::start(const Options& opts) {
  stop();
  std::string prog = program();
  if (prog.empty()) return false;
  opts_ = opts;
  if (opts_.port == 0) opts_.port = freePort(opts_.ip);
  std::vector<std::string> args = {prog, "-addr=" + addr(), "-cert=" + serverCertFile(), "-key=" + serverKeyFile(),
                                   std::string("-mode=") + modeName(opts_.mode),
                                   "-status=" + std::to_string(opts_.status)};
  if (!opts_.upstream.empty()) args.push_back("-upstream=" + opts_.upstream);
  if (opts_.handshakeDelay > 0) args.push_back("-hsdelay=" + std::to_string(opts_.handshakeDelay / kMillisecond) + "ms");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }
  pid_ = pid;
  out_ = out[0];
  connections_ = 0;
  if (!waitReady(out_, pending_)) {
    stop();
    return false;
  }
  return true;
}

int Doh3Server::connections() {
  for (;;) {
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || ::poll(&p, 1, 0) <= 0) break;
    char buf[256];
    auto n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  for (std::size_t at; (at = pending_.find('\n')) != std::string::npos; pending_.erase(0, at + 1))
    if (pending_.compare(0, at, "conn") == 0) ++connections_;
  return connections_;
}

void Doh3Server::stop() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  pending_.clear();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

Doh3Server::~Doh3Server() { stop(); }

std::string Doh3Server::addr() const {
  if (opts_.ip.find(':') != std::string::npos) return "[" + opts_.ip + "]:" + std::to_string(opts_.port);
  return opts_.ip + ":" + std::to_string(opts_.port);
}

std::string Doh3Server::url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(opts_.port) + "/dns-query";
}

}  // namespace tovarix::testing
