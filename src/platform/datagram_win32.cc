#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/datagram.h"
#include "platform/win32_util.h"

namespace tovarix {

using win32::sock;

namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(SockAddr::bytes));

Error osError(const char* what, int err = WSAGetLastError()) {
  Error e = Err(std::string(what) + ": " + win32::errorText(static_cast<DWORD>(err)));
  if (err == WSAENETUNREACH || err == WSAEHOSTUNREACH) e.fail = FailKind::noRoute;
  return e;
}

Result<UniqueFd> openSocket(int family) {
  win32::startWinsock();
  UniqueFd fd(win32::fdOf(::socket(family, SOCK_DGRAM, IPPROTO_UDP)));
  if (!fd.valid()) return osError("socket");
  u_long nonBlocking = 1;
  if (::ioctlsocket(sock(fd.get()), FIONBIO, &nonBlocking) != 0) return osError("socket");
  return fd;
}

Status readLocal(int fd, SockAddr& out) {
  int len = sizeof(sockaddr_storage);
  if (::getsockname(sock(fd), static_cast<sockaddr*>(out.data()), &len) != 0) return osError("getsockname");
  out.len = static_cast<std::uint32_t>(len);
  return {};
}

// Errors a send may meet that POSIX reports as a lost datagram, not a failure.
bool lostDatagram(int err) { return err == WSAEWOULDBLOCK || err == WSAENOBUFS; }

}  // namespace

Result<Datagram> Datagram::connectTo(const std::string& addr) {
  auto to = parseSockAddr(addr);
  if (!to) return to.error();
  auto fd = openSocket(static_cast<const sockaddr*>(to->data())->sa_family);
  if (!fd) return fd.error();
  if (::connect(sock(fd->get()), static_cast<const sockaddr*>(to->data()), static_cast<int>(to->len)) != 0)
    return osError("connect");
  (void)win32::enableRxStamps(sock(fd->get()));
  Datagram d;
  d.fd_ = std::move(*fd);
  d.remote_ = *to;
  if (auto st = readLocal(d.fd_.get(), d.local_); !st) return st.error();
  return d;
}

Result<Datagram> Datagram::bindTo(const std::string& addr) {
  auto at = parseSockAddr(addr);
  if (!at) return at.error();
  auto fd = openSocket(static_cast<const sockaddr*>(at->data())->sa_family);
  if (!fd) return fd.error();
  if (::bind(sock(fd->get()), static_cast<const sockaddr*>(at->data()), static_cast<int>(at->len)) != 0)
    return osError("bind");
  Datagram d;
  d.fd_ = std::move(*fd);
  if (auto st = readLocal(d.fd_.get(), d.local_); !st) return st.error();
  return d;
}

Status Datagram::send(const std::uint8_t* data, std::size_t len) {
  if (::send(sock(fd_.get()), reinterpret_cast<const char*>(data), static_cast<int>(len), 0) >= 0) return {};
  // A full send buffer loses the datagram like the network would; QUIC retransmits it.
  if (int err = WSAGetLastError(); !lostDatagram(err)) return osError("write", err);
  return {};
}

Status Datagram::sendTo(const std::uint8_t* data, std::size_t len, const SockAddr& to) {
  if (::sendto(sock(fd_.get()), reinterpret_cast<const char*>(data), static_cast<int>(len), 0,
               static_cast<const sockaddr*>(to.data()), static_cast<int>(to.len)) >= 0)
    return {};
  if (int err = WSAGetLastError(); !lostDatagram(err)) return osError("sendto", err);
  return {};
}

Result<std::size_t> Datagram::recv(std::uint8_t* buf, std::size_t cap, SockAddr* from, Arrival* when) {
  for (;;) {
    int len = sizeof(sockaddr_storage);
    sockaddr* src = from ? static_cast<sockaddr*>(from->data()) : nullptr;
    Arrival arrived;
    int n = win32::recvFromStamped(sock(fd_.get()), reinterpret_cast<char*>(buf), static_cast<int>(cap), src,
                                   from ? &len : nullptr, arrived);
    if (when) *when = arrived;
    if (n >= 0) {
      if (from) from->len = static_cast<std::uint32_t>(len);
      return static_cast<std::size_t>(n);
    }
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return std::size_t{0};
    if (err == WSAEMSGSIZE) return cap;  // cut like POSIX does
    // A connected socket learns of the peer's "port unreachable" as a reset;
    // a bound (server) socket gets the same for a client that went away, which
    // is no error of its own: skip to the next datagram.
    if (err == WSAECONNRESET) {
      if (remote_.len == 0) continue;
      Error e = osError("read", WSAECONNREFUSED);
      e.fail = FailKind::refused;
      return e;
    }
    return osError("read", err);
  }
}

namespace {
constexpr std::int64_t kMaxSelectUs = 60'000'000;
}  // namespace

WaitEnd Datagram::waitReadable(int wakeFd, Clock::time_point until) const {
  for (;;) {
    auto left = until - Clock::now();
    // One zero-length wait still runs so that a cancel already signalled wins.
    // Capped, because a far `until` would not fit timeval's 32-bit seconds;
    // the loop waits out the rest.
    auto us = std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 0,
                                       kMaxSelectUs);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(sock(fd_.get()), &rd);
    if (wakeFd >= 0) FD_SET(sock(wakeFd), &rd);
    timeval tv{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
    int rc = ::select(0, &rd, nullptr, nullptr, &tv);
    if (rc > 0 && wakeFd >= 0 && FD_ISSET(sock(wakeFd), &rd)) return WaitEnd::canceled;
    if (rc > 0) return WaitEnd::readable;
    if (rc < 0 || left <= Clock::duration::zero()) return WaitEnd::elapsed;
    // select may return a little early on coarse timers; wait out the rest.
  }
}

}  // namespace tovarix
