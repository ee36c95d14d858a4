#include "support/fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace tovarix::testing {
namespace {

constexpr int kPollMs = 20;
constexpr int kFillWaitMs = 200;

sockaddr_in loopback(const std::string& ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  return sa;
}

// True when a non-blocking connect to sa completed within the wait.
bool connects(int fd, const sockaddr_in& sa) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, kFillWaitMs) > 0 && !(p.revents & (POLLERR | POLLHUP));
}

}  // namespace

FaultServer::FaultServer(Fault f, const std::string& ip, std::uint16_t port) : fault_(f) {
  if (f == Fault::closed) return;
  const bool udp = f == Fault::dropUdp;
  fd_ = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa = loopback(ip, port);
  socklen_t len = sizeof sa;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || (!udp && ::listen(fd_, f == Fault::dropTcp ? 0 : 16) != 0)) {
    ADD_FAILURE() << "fault server on " << ip << ":" << port << ": " << std::strerror(errno);
    return;
  }
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  addr_ = ip + ":" + std::to_string(ntohs(sa.sin_port));
  // A full queue needs no thread: the kernel drops the SYNs itself.
  if (f == Fault::dropTcp) fillQueue();
  else thread_ = std::thread([this] { serve(); });
}

FaultServer::~FaultServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : fillers_)
    if (fd >= 0) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

// A listener that never accepts takes as many connections as its queue
// holds; once it is full the kernel drops every further SYN.
void FaultServer::fillQueue() {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  for (int& fd : fillers_) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!connects(fd, sa)) return;
  }
  ADD_FAILURE() << "the listen queue of " << addr_ << " never filled";
}

void FaultServer::serve() {
  std::array<char, 4096> buf;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    if (fault_ == Fault::dropUdp) {
      (void)::recv(fd_, buf.data(), buf.size(), 0);
      continue;
    }
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    pollfd in{c, POLLIN, 0};
    if (::poll(&in, 1, 1000) > 0) (void)::recv(c, buf.data(), buf.size(), 0);
    if (fault_ == Fault::alert) {
      // A plaintext fatal alert: handshake_failure (40).
      const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 40};
      (void)::send(c, alert, sizeof alert, MSG_NOSIGNAL);
    } else {
      // A zero linger makes close send RST instead of FIN.
      linger l{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(c);
  }
}

}  // namespace tovarix::testing
