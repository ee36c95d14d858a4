#include "platform/datagram.h"
#include "platform/net.h"
#include "platform/net_error.h"
#include "platform/win32_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace tovarix {

using win32::sock;

// The system's own words: what a failure is goes by its kind (failOf).
std::string osText(int err) {
  std::string s = win32::errorText(static_cast<DWORD>(err));
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The failure kind an error number stands for, where it names one.
FailKind failOf(int err) {
  switch (err) {
    case WSAECONNREFUSED: return FailKind::refused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN: return FailKind::reset;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN: return FailKind::noRoute;
    case WSAETIMEDOUT: return FailKind::timedOut;
    default: return FailKind::other;
  }
}

namespace {

Result<UniqueFd> openSocket(int family, int type) {
  win32::startWinsock();
  UniqueFd fd(win32::fdOf(::socket(family, type, 0)));
  if (!fd.valid()) return osError("socket", WSAGetLastError());
  u_long nonBlocking = 1;
  if (::ioctlsocket(sock(fd.get()), FIONBIO, &nonBlocking) != 0) return osError("socket", WSAGetLastError());
  return fd;
}

Result<UniqueFd> dial(const Context& ctx, const std::string& addr, bool stream) {
  const std::string op = std::string(stream ? "dial tcp " : "dial udp ") + addr;
  if (ctx.done()) {
    Error e = contextError(ctx);
    return dialError(Err(op + ": " + e.text, e.kind));
  }
  auto sa = parseSockAddr(addr);
  if (!sa) return sa.error();
  auto family = static_cast<const sockaddr*>(sa->data())->sa_family;
  auto fd = openSocket(family, stream ? SOCK_STREAM : SOCK_DGRAM);
  if (!fd) return fd.error();
  if (stream) {
    BOOL on = TRUE, off = FALSE;
    ::setsockopt(sock(fd->get()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(sock(fd->get()), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&off), sizeof off);
  } else {
    (void)win32::enableRxStamps(sock(fd->get()));
  }
  if (::connect(sock(fd->get()), static_cast<const sockaddr*>(sa->data()), static_cast<int>(sa->len)) == 0)
    return std::move(*fd);
  if (int err = WSAGetLastError(); err != WSAEWOULDBLOCK) return dialError(osError(op + ": connect", err));

  if (auto st = waitFd(ctx, fd->get(), waitFor::write); !st)
    return dialError(Err(op + ": " + st.error().text, st.error().kind));
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(sock(fd->get()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    err = WSAGetLastError();
  if (err != 0) return dialError(osError(op + ": connect", err));
  return std::move(*fd);
}


bool isDatagram(int fd) {
  int type = 0;
  int len = sizeof type;
  return ::getsockopt(sock(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0 && type == SOCK_DGRAM;
}

}  // namespace

Result<UniqueFd> Dialer::dialTCP(const Context& ctx, const std::string& addr) const { return dial(ctx, addr, true); }

Result<UniqueFd> Dialer::dialUDP(const Context& ctx, const std::string& addr) const { return dial(ctx, addr, false); }

// Windows raises no signal for writes to a closed peer, so there is nothing to switch off.
const Dialer& sharedDialer() {
  static const Dialer* d = [] {
    win32::startWinsock();
    return new Dialer;
  }();
  return *d;
}

// select, not WSAPoll: WSAPoll misses a failed connect on some Windows
// versions, while select reports it in the exception set.
Status waitFd(const Context& ctx, int fd, waitFor what) {
  for (;;) {
    const int ms = ctx.cancelled() ? -1 : waitBudgetMs(ctx);
    if (ms < 0) return contextError(ctx);
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(sock(fd), what == waitFor::read ? &rd : &wr);
    FD_SET(sock(fd), &ex);
    const int wake = ctx.wakeFd();
    if (wake >= 0) FD_SET(sock(wake), &rd);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = ::select(0, &rd, &wr, &ex, &tv);
    if (n == SOCKET_ERROR) return osError("select", WSAGetLastError());
    if (wake >= 0 && FD_ISSET(sock(wake), &rd)) return contextError(ctx);
    // Errors count as ready: the next call reports them.
    if (n > 0) return {};
  }
}

Status sendAll(const Context& ctx, int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (ctx.done()) return contextError(ctx);
    int w = ::send(sock(fd), reinterpret_cast<const char*>(data + done), static_cast<int>(n - done), 0);
    if (w >= 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (int err = WSAGetLastError(); err != WSAEWOULDBLOCK) return osError("write", err);
    if (auto st = waitFd(ctx, fd, waitFor::write); !st) return st;
  }
  return {};
}

Result<std::size_t> recvSome(const Context& ctx, int fd, std::uint8_t* buf, std::size_t n) {
  for (;;) {
    if (ctx.done()) return contextError(ctx);
    int r = ::recv(sock(fd), reinterpret_cast<char*>(buf), static_cast<int>(n), 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    int err = WSAGetLastError();
    // A datagram longer than buf: POSIX hands over the first n bytes silently.
    if (err == WSAEMSGSIZE) return n;
    // A connected UDP socket reports the peer's "port unreachable" as a reset.
    if (err == WSAECONNRESET && isDatagram(fd)) err = WSAECONNREFUSED;
    if (err != WSAEWOULDBLOCK) return osError("read", err);
    if (auto st = waitFd(ctx, fd, waitFor::read); !st) return st.error();
  }
}

// Winsock stamps UDP arrivals only (where it stamps at all): on TCP the
// reader's clock right after the read stands in, and includes any time the
// bytes waited for the reader.
bool startArrivalStamps() { return false; }

bool stampArrivals(int fd) { return isDatagram(fd) && win32::enableRxStamps(sock(fd)); }

Result<std::size_t> recvStamped(const Context& ctx, int fd, std::uint8_t* buf, std::size_t n, Arrival& when) {
  if (!isDatagram(fd)) {
    auto r = recvSome(ctx, fd, buf, n);
    when = Arrival{.at = -1, .readAt = monoNow()};
    return r;
  }
  for (;;) {
    if (ctx.done()) return contextError(ctx);
    int r = win32::recvFromStamped(sock(fd), reinterpret_cast<char*>(buf), static_cast<int>(n), nullptr, nullptr, when);
    if (r >= 0) return static_cast<std::size_t>(r);
    int err = WSAGetLastError();
    if (err == WSAEMSGSIZE) return n;
    if (err == WSAECONNRESET) err = WSAECONNREFUSED;
    if (err != WSAEWOULDBLOCK) return osError("read", err);
    if (auto st = waitFd(ctx, fd, waitFor::read); !st) return st.error();
  }
}

// SIO_TCP_INFO exists from Windows 10 1703 on but wine answers it with
// nothing usable; the caller's own clock around the connect serves.
Nanos tcpHandshakeRtt(int) { return -1; }

std::string osErrorText(int err) { return osText(err); }

// OpenSSL's socket layer leaves Winsock's code, not errno, after a failed call.
int lastOsError() {
  int err = WSAGetLastError();
  return err != 0 ? err : errno;
}

Result<std::string> localIP(int fd) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(sock(fd), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return osError("getsockname", WSAGetLastError());
  char buf[INET6_ADDRSTRLEN] = {};
  const void* a = ss.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr)
                                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
  if (!::inet_ntop(ss.ss_family, a, buf, sizeof buf)) return osError("inet_ntop", WSAGetLastError());
  return std::string(buf);
}

}  // namespace tovarix
