#include "platform/datagram.h"
#include "platform/net.h"
#include "platform/net_error.h"
#include "platform/stamp_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tovarix {
namespace {

constexpr std::size_t kErrBuf = 128;

}  // namespace

// errno text in lower case ("connection refused").
std::string osText(int err) {
  char buf[kErrBuf];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The failure kind an error number stands for, where it names one.
FailKind failOf(int err) {
  switch (err) {
    case ECONNREFUSED: return FailKind::refused;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return FailKind::reset;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return FailKind::noRoute;
    case ETIMEDOUT: return FailKind::timedOut;
    default: return FailKind::other;
  }
}

namespace {

struct sockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

// "ip:port" or "[v6]:port" to a socket address (the one parser, shared with datagrams).
Result<sockAddr> parseAddr(const std::string& addr) {
  auto sa = parseSockAddr(addr);
  if (!sa) return sa.error();
  sockAddr out;
  std::memcpy(&out.ss, sa->data(), std::min<std::size_t>(sa->len, sizeof out.ss));
  out.len = static_cast<socklen_t>(sa->len);
  return out;
}

Result<UniqueFd> openSocket(int family, int type) {
  UniqueFd fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return osError("socket", errno);
  return fd;
}

Result<UniqueFd> dial(const Context& ctx, const std::string& addr, bool stream) {
  const std::string op = std::string(stream ? "dial tcp " : "dial udp ") + addr;
  if (ctx.done()) {
    Error e = contextError(ctx);
    return dialError(Err(op + ": " + e.text, e.kind));
  }
  auto sa = parseAddr(addr);
  if (!sa) return sa.error();
  auto fd = openSocket(sa->ss.ss_family, stream ? SOCK_STREAM : SOCK_DGRAM);
  if (!fd) return fd.error();
  if (stream) {
    int on = 1, off = 0;
    ::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd->get(), SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
  }
  (void)stampArrivals(fd->get());
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&sa->ss), sa->len) == 0) return std::move(*fd);
  if (errno != EINPROGRESS) return dialError(osError(op + ": connect", errno));

  if (auto st = waitFd(ctx, fd->get(), waitFor::write); !st)
    return dialError(Err(op + ": " + st.error().text, st.error().kind));
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return dialError(osError(op + ": connect", err));
  return std::move(*fd);
}

}  // namespace

Result<UniqueFd> Dialer::dialTCP(const Context& ctx, const std::string& addr) const { return dial(ctx, addr, true); }

Result<UniqueFd> Dialer::dialUDP(const Context& ctx, const std::string& addr) const { return dial(ctx, addr, false); }

const Dialer& sharedDialer() {
  // TLS libraries write to sockets with plain write(); a peer that went away
  // must give EPIPE there, not end the process.
  static const Dialer* d = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return new Dialer;
  }();
  return *d;
}

Status waitFd(const Context& ctx, int fd, waitFor what) {
  for (;;) {
    const int ms = ctx.cancelled() ? -1 : waitBudgetMs(ctx);
    if (ms < 0) return contextError(ctx);
    pollfd fds[2] = {{fd, static_cast<short>(what == waitFor::read ? POLLIN : POLLOUT), 0},
                     {ctx.wakeFd(), POLLIN, 0}};
    int n = ::poll(fds, 2, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("poll", errno);
    }
    if (fds[1].revents) return contextError(ctx);
    // Errors and hang-ups count as ready: the next call reports them.
    if (fds[0].revents) return {};
  }
}

Status sendAll(const Context& ctx, int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (ctx.done()) return contextError(ctx);
    ssize_t w = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (w >= 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return osError("write", errno);
    if (auto st = waitFd(ctx, fd, waitFor::write); !st) return st;
  }
  return {};
}

Result<std::size_t> recvSome(const Context& ctx, int fd, std::uint8_t* buf, std::size_t n) {
  for (;;) {
    if (ctx.done()) return contextError(ctx);
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return osError("read", errno);
    if (auto st = waitFd(ctx, fd, waitFor::read); !st) return st.error();
  }
}

namespace {

// SO_TIMESTAMPING rather than SO_TIMESTAMPNS: a datagram the kernel did not
// stamp on arrival then comes without a stamp, where SO_TIMESTAMPNS would
// hand over the moment of the read as if it were the arrival.
constexpr int kRxStamps = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;

int askForStamps(int fd) { return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &kRxStamps, sizeof kRxStamps); }

// The kernel stamps arrivals only while some socket asks for it, and starts
// a moment after the first one does: one socket that asks for the life of
// the process keeps it on from the first dial.
// True when the kernel took the request.
bool keepStampsOn() {
  static const bool on = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd >= 0 && askForStamps(fd) == 0;
  }();
  return on;
}

}  // namespace

bool startArrivalStamps() { return keepStampsOn(); }

bool stampArrivals(int fd) {
  keepStampsOn();
  return askForStamps(fd) == 0;
}

Arrival arrivalOf(msghdr& msg) {
  // The stamp is on the realtime clock: turn it into the monotonic one by
  // how long ago it was, both clocks read together right after the read.
  timespec real{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  Arrival a;
  a.readAt = monoNow();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
    scm_timestamping st{};
    std::memcpy(&st, CMSG_DATA(c), std::min<std::size_t>(sizeof st, c->cmsg_len - CMSG_LEN(0)));
    const timespec& ts = st.ts[0];  // the software stamp
    if (ts.tv_sec == 0 && ts.tv_nsec == 0) break;
    const Nanos ago = (static_cast<Nanos>(real.tv_sec) - ts.tv_sec) * kSecond + (real.tv_nsec - ts.tv_nsec);
    a.at = a.readAt - std::max<Nanos>(0, ago);
    break;
  }
  return a;
}

static_assert(kStampControlRoom >= CMSG_SPACE(sizeof(scm_timestamping)));

Result<std::size_t> recvStamped(const Context& ctx, int fd, std::uint8_t* buf, std::size_t n, Arrival& when) {
  for (;;) {
    if (ctx.done()) return contextError(ctx);
    alignas(cmsghdr) char control[kStampControlRoom];
    iovec iov{buf, n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t r = ::recvmsg(fd, &msg, 0);
    if (r >= 0) {
      when = arrivalOf(msg);
      return static_cast<std::size_t>(r);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return osError("read", errno);
    if (auto st = waitFd(ctx, fd, waitFor::read); !st) return st.error();
  }
}

Nanos tcpHandshakeRtt(int fd) {
  // Right after the connect the kernel holds one RTT sample, the SYN's; it
  // takes none when the SYN was sent again, and then says 0.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < sizeof info) return -1;
  if (info.tcpi_rtt == 0) return -1;
  return static_cast<Nanos>(info.tcpi_rtt) * 1000;
}

std::string osErrorText(int err) { return osText(err); }

int lastOsError() { return errno; }

Result<std::string> localIP(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return osError("getsockname", errno);
  char buf[INET6_ADDRSTRLEN] = {};
  const void* a = ss.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr)
                                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
  if (!inet_ntop(ss.ss_family, a, buf, sizeof buf)) return osError("inet_ntop", errno);
  return std::string(buf);
}

}  // namespace tovarix
