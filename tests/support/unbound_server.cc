#include "support/unbound_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/paths.h"

// After the C++ headers: ldns spells bool in its own way.
#include <ldns/ldns.h>

namespace tovarix::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr int kProbeWaitMs = 100;
constexpr std::uint16_t kProbeId = 0x7e57;

sockaddr_storage sockAddr(const std::string& ip, std::uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  if (ip.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
    len = sizeof *a;
  }
  return ss;
}

}  // namespace

std::uint16_t freePort(const std::string& ip) {
  for (;;) {
    socklen_t len = 0;
    sockaddr_storage ss = sockAddr(ip, 0, len);
    int t = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(t, reinterpret_cast<sockaddr*>(&ss), len);
    len = sizeof ss;
    ::getsockname(t, reinterpret_cast<sockaddr*>(&ss), &len);
    std::uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);  // same offset for v6
    sockaddr_storage us = sockAddr(ip, port, len);
    int u = ::socket(us.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool ok = ::bind(u, reinterpret_cast<sockaddr*>(&us), len) == 0;
    ::close(u);
    ::close(t);
    if (ok) return port;
  }
}


UnboundServer::UnboundServer(unboundOpts opts) : opts_(std::move(opts)) {
  dir_ = tempDir();
  port_ = opts_.port ? opts_.port : freePort(opts_.ip);
  tlsPort_ = opts_.tlsPort ? opts_.tlsPort : freePort(opts_.ip);
  httpsPort_ = opts_.httpsPort ? opts_.httpsPort : freePort(opts_.ip);

  const std::string conf = dir_ + "/unbound.conf";
  {
    std::ofstream f(conf);
    f << "server:\n"
      << "  verbosity: 1\n  use-syslog: no\n  logfile: \"\"\n  pidfile: \"\"\n"
      << "  username: \"\"\n  chroot: \"\"\n  directory: \"" << dir_ << "\"\n"
      << "  num-threads: 1\n  interface-automatic: no\n  so-reuseport: no\n"
      << "  do-ip4: yes\n  do-ip6: yes\n  do-udp: yes\n  do-tcp: yes\n"
      << "  port: " << port_ << "\n"
      << "  interface: " << opts_.ip << "@" << port_ << "\n"
      << "  interface: " << opts_.ip << "@" << tlsPort_ << "\n"
      << "  interface: " << opts_.ip << "@" << httpsPort_ << "\n"
      << "  tls-port: " << tlsPort_ << "\n"
      << "  https-port: " << httpsPort_ << "\n"
      << "  tls-service-pem: \"" << serverCertFile() << "\"\n"
      << "  tls-service-key: \"" << serverKeyFile() << "\"\n"
      << "  http-endpoint: \"/dns-query\"\n"
      << "  access-control: 127.0.0.0/8 allow\n  access-control: ::1/128 allow\n"
      << "  module-config: \"iterator\"\n"
      // Never recurse: only the local zone is answered, the rest refused.
      << "  local-zone: \".\" refuse\n"
      << "  local-zone: \"test.\" nodefault\n"
      << "  local-zone: \"lab.test.\" static\n";
    for (const auto& d : opts_.localData) f << "  local-data: '" << d << "'\n";
    for (const auto& x : opts_.extra) f << "  " << x << "\n";
    f << "remote-control:\n  control-enable: no\n";
  }

  const std::string log = dir_ + "/unbound.log";
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execlp("unbound", "unbound", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ready_ = pid_ > 0 && waitUntilAnswering();
  if (!ready_) ADD_FAILURE() << "unbound did not start:\n" << logText();
}

UnboundServer::~UnboundServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto until = std::chrono::steady_clock::now() + kStopLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string UnboundServer::join(std::uint16_t port) const {
  if (opts_.ip.find(':') != std::string::npos) return "[" + opts_.ip + "]:" + std::to_string(port);
  return opts_.ip + ":" + std::to_string(port);
}

std::string UnboundServer::dohUrl(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(httpsPort_) + "/dns-query";
}

std::string UnboundServer::logText() const {
  std::ifstream f(dir_ + "/unbound.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool UnboundServer::waitUntilAnswering() {
  ldns_pkt* q = nullptr;
  if (ldns_pkt_query_new_frm_str(&q, "www.lab.test.", LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, LDNS_RD) != LDNS_STATUS_OK)
    return false;
  ldns_pkt_set_id(q, kProbeId);
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  ldns_pkt2wire(&wire, q, &size);
  ldns_pkt_free(q);

  socklen_t len = 0;
  sockaddr_storage ss = sockAddr(opts_.ip, port_, len);
  int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  bool ok = false;
  auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (!ok && std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    ::send(fd, wire, size, 0);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kProbeWaitMs) == 1) {
      std::uint8_t buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ok = n >= 2 && buf[0] == (kProbeId >> 8) && buf[1] == (kProbeId & 0xff);
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kProbeWaitMs));
    }
  }
  ::close(fd);
  std::free(wire);
  return ok;
}

}  // namespace tovarix::testing
