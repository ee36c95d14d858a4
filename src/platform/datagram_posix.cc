#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <ctime>

#include "platform/datagram.h"
#include "platform/stamp_posix.h"

namespace tovarix {

namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(SockAddr::bytes));

Error osError(const char* what) {
  const int err = errno;
  Error e = Err(std::string(what) + ": " + std::strerror(err));
  if (err == ECONNREFUSED) e.fail = FailKind::refused;
  else if (err == ENETUNREACH || err == EHOSTUNREACH) e.fail = FailKind::noRoute;
  return e;
}

// Sockets are non-blocking and close-on-exec so that the test servers started
// as child processes never inherit them.
Result<UniqueFd> openSocket(int family) {
  UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return osError("socket");
  return fd;
}

Status readLocal(int fd, SockAddr& out) {
  socklen_t len = sizeof(sockaddr_storage);
  if (::getsockname(fd, static_cast<sockaddr*>(out.data()), &len) != 0) return osError("getsockname");
  out.len = len;
  return {};
}

}  // namespace

Result<Datagram> Datagram::connectTo(const std::string& addr) {
  auto to = parseSockAddr(addr);
  if (!to) return to.error();
  auto family = static_cast<const sockaddr*>(to->data())->sa_family;
  auto fd = openSocket(family);
  if (!fd) return fd.error();
  if (::connect(fd->get(), static_cast<const sockaddr*>(to->data()), to->len) != 0)
    return osError("connect");
  (void)stampArrivals(fd->get());
  Datagram d;
  d.fd_ = std::move(*fd);
  d.remote_ = *to;
  if (auto st = readLocal(d.fd_.get(), d.local_); !st) return st.error();
  return d;
}

Result<Datagram> Datagram::bindTo(const std::string& addr) {
  auto at = parseSockAddr(addr);
  if (!at) return at.error();
  auto family = static_cast<const sockaddr*>(at->data())->sa_family;
  auto fd = openSocket(family);
  if (!fd) return fd.error();
  if (::bind(fd->get(), static_cast<const sockaddr*>(at->data()), at->len) != 0) return osError("bind");
  Datagram d;
  d.fd_ = std::move(*fd);
  if (auto st = readLocal(d.fd_.get(), d.local_); !st) return st.error();
  return d;
}

Status Datagram::send(const std::uint8_t* data, std::size_t len) {
  for (;;) {
    if (::send(fd_.get(), data, len, 0) >= 0) return {};
    if (errno == EINTR) continue;
    // A full send buffer loses the datagram like the network would; QUIC
    // retransmits it.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return osError("write");
  }
}

Status Datagram::sendTo(const std::uint8_t* data, std::size_t len, const SockAddr& to) {
  for (;;) {
    if (::sendto(fd_.get(), data, len, 0, static_cast<const sockaddr*>(to.data()), to.len) >= 0) return {};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return osError("sendto");
  }
}

Result<std::size_t> Datagram::recv(std::uint8_t* buf, std::size_t cap, SockAddr* from, Arrival* when) {
  for (;;) {
    alignas(cmsghdr) char control[kStampControlRoom];
    iovec iov{buf, cap};
    msghdr msg{};
    msg.msg_name = from ? from->data() : nullptr;
    msg.msg_namelen = from ? sizeof(sockaddr_storage) : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_.get(), &msg, 0);
    if (n >= 0) {
      if (from) from->len = msg.msg_namelen;
      if (when) *when = arrivalOf(msg);
      // An empty datagram also reads as 0; the socket stays readable if
      // more are queued, so the next wait returns at once.
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return osError("read");
  }
}

WaitEnd Datagram::waitReadable(int wakeFd, Clock::time_point until) const {
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  nfds_t n = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    auto left = until - Clock::now();
    // One zero-length poll still runs so that a cancel already signalled wins.
    auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    int rc = ::ppoll(fds, n, &ts, nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (n == 2 && rc > 0 && fds[1].revents) return WaitEnd::canceled;
    if (rc > 0 && fds[0].revents) return WaitEnd::readable;
    if (rc < 0 || left <= Clock::duration::zero()) return WaitEnd::elapsed;
    // ppoll may return a little early on coarse timers; wait out the rest.
  }
}

}  // namespace tovarix
