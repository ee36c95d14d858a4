#include "support/delay_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace tovarix::testing {
namespace {

constexpr int kRealtimePriority = 20;
// The delivery thread waits on its condition variable until this long before
// a packet is due, then sleeps on a timer until kSpinMargin before, then
// spins: the timer wakes some 30-70 us late even at real-time priority, and
// every hop that late would lengthen the link.
constexpr Nanos kCoarseMargin = kMillisecond / 2;
constexpr Nanos kSpinMargin = 100'000;
constexpr std::size_t kChunk = 65536;
constexpr Nanos kUdpIdle = 60 * kSecond;  // a client's UDP socket is dropped after this long unused
constexpr int kBacklog = 256;

using Sock = std::shared_ptr<UniqueFd>;

std::string sysErr(const std::string& what) { return what + ": " + std::strerror(errno); }

Nanos clockNs(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

Result<sockaddr_in> loopbackAddr(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return Err("no port in " + text);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1) return Err("not an IPv4 address: " + text);
  if ((ntohl(a.sin_addr.s_addr) >> 24) != 127) return Err("not a loopback address: " + text);
  const int port = std::atoi(text.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return Err("bad port in " + text);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

Sock newSocket(int type) {
  auto s = std::make_shared<UniqueFd>(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!s->valid()) return nullptr;
  const int one = 1;
  // Holds count from the kernel's arrival stamp, not from when this thread read.
  ::setsockopt(s->get(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  if (type == SOCK_STREAM) ::setsockopt(s->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// What one read brought: its bytes (n < 0: nothing yet; 0: the end) and
// the monotonic time they arrived.
struct Got {
  ssize_t n = -1;
  Nanos at = 0;
  sockaddr_in from{};
};

Got readStamped(int fd, std::vector<std::uint8_t>& out) {
  // One read buffer for the relay thread; `out` gets only the bytes read.
  thread_local std::vector<std::uint8_t> buf(kChunk);
  Got g;
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
  msghdr m{};
  m.msg_name = &g.from;
  m.msg_namelen = sizeof g.from;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  g.n = ::recvmsg(fd, &m, MSG_DONTWAIT);
  const Nanos now = clockNs(CLOCK_MONOTONIC);
  g.at = now;
  if (g.n < 0) {
    // A reset or other failure ends the stream like an end of file.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) g.n = 0;
    return g;
  }
  out.assign(buf.begin(), buf.begin() + g.n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts{};
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    const Nanos offset = clockNs(CLOCK_REALTIME) - clockNs(CLOCK_MONOTONIC);
    g.at = std::min(now, static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec - offset);
  }
  return g;
}

// One thing to hand on when it is due: bytes to a socket (to a client
// address through a UDP listener), or a TCP half-close.
struct Item {
  Nanos due = 0;
  std::uint64_t seq = 0;
  Sock to;
  bool toClient = false;  // UDP: sendto `dest` through the listener
  sockaddr_in dest{};
  std::vector<std::uint8_t> data;
  bool shutWrite = false;
};

// Later items sink: the heap's front is the earliest, ties in arrival order.
bool laterThan(const Item& a, const Item& b) { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }

void deliver(const Item& it) {
  const int fd = it.to->get();
  if (it.shutWrite) {
    ::shutdown(fd, SHUT_WR);
    return;
  }
  if (it.toClient) {
    ::sendto(fd, it.data.data(), it.data.size(), 0, reinterpret_cast<const sockaddr*>(&it.dest), sizeof it.dest);
    return;
  }
  std::size_t off = 0;
  while (off < it.data.size()) {
    const ssize_t n = ::send(fd, it.data.data() + off, it.data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the peer is gone; the other leg sees it on its own
    off += static_cast<std::size_t>(n);
  }
}

void sleepUntil(Nanos due) {
  timespec ts{static_cast<time_t>(due / kSecond), static_cast<long>(due % kSecond)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool makeRealtime(std::thread& t) {
  sched_param p{};
  p.sched_priority = kRealtimePriority;
  return ::pthread_setschedparam(t.native_handle(), SCHED_FIFO, &p) == 0;
}

struct Forward {
  bool tcp = false;
  Sock listener;
  sockaddr_in server{};
};

struct UdpPeer {
  std::size_t fwd = 0;
  sockaddr_in client{};
  Sock up;  // connected to the server
  Nanos lastUsed = 0;
};

struct TcpPair {
  Sock client, server;
  bool clientOpen = true, serverOpen = true;  // still read from
};

}  // namespace

struct DelayLink::Impl {
  Nanos half = 0;
  std::vector<Forward> forwards;
  std::map<std::pair<std::size_t, std::uint64_t>, UdpPeer> peers;
  std::vector<std::unique_ptr<TcpPair>> pairs;
  UniqueFd wakeRead, wakeWrite;
  std::atomic<bool> stop{false};
  bool realtime = false;

  std::mutex mu;  // guards the queue
  std::condition_variable cv;
  std::vector<Item> queue;  // a heap by laterThan
  std::uint64_t seq = 0;

  std::thread io, delivery;

  void schedule(Item it, Nanos arrived);
  void ioLoop();
  void deliveryLoop();
  void onUdpListener(std::size_t fwd);
  void onUdpPeer(UdpPeer& p);
  void onTcpListener(std::size_t fwd);
  void onTcpSide(TcpPair& pair, bool fromClient);
  void dropIdlePeers(Nanos now);
};

void DelayLink::Impl::schedule(Item it, Nanos arrived) {
  if (half == 0) {
    deliver(it);
    return;
  }
  it.due = arrived + half;
  {
    std::lock_guard lock(mu);
    it.seq = seq++;
    queue.push_back(std::move(it));
    std::push_heap(queue.begin(), queue.end(), laterThan);
  }
  cv.notify_one();
}

void DelayLink::Impl::deliveryLoop() {
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // where real-time priority was refused
  std::unique_lock lock(mu);
  while (!stop) {
    if (queue.empty()) {
      cv.wait(lock);
      continue;
    }
    const Nanos due = queue.front().due, now = monoNow();
    if (due - now > kCoarseMargin) {
      cv.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(due - kCoarseMargin)));
      continue;
    }
    if (due > now) {
      lock.unlock();
      if (due - now > kSpinMargin) sleepUntil(due - kSpinMargin);
      while (monoNow() < due) {
      }
      lock.lock();
      continue;  // something earlier may have come meanwhile
    }
    std::pop_heap(queue.begin(), queue.end(), laterThan);
    Item it = std::move(queue.back());
    queue.pop_back();
    lock.unlock();
    deliver(it);
    lock.lock();
  }
}

void DelayLink::Impl::onUdpListener(std::size_t fwd) {
  std::vector<std::uint8_t> buf;
  for (;;) {
    Got g = readStamped(forwards[fwd].listener->get(), buf);
    if (g.n < 0) return;
    const std::uint64_t who = (std::uint64_t{g.from.sin_addr.s_addr} << 16) | g.from.sin_port;
    auto found = peers.find({fwd, who});
    if (found == peers.end()) {
      dropIdlePeers(g.at);
      UdpPeer p{.fwd = fwd, .client = g.from, .up = newSocket(SOCK_DGRAM)};
      const auto& srv = forwards[fwd].server;
      if (!p.up || ::connect(p.up->get(), reinterpret_cast<const sockaddr*>(&srv), sizeof srv) != 0) continue;
      found = peers.emplace(std::make_pair(fwd, who), std::move(p)).first;
    }
    found->second.lastUsed = g.at;
    schedule(Item{.to = found->second.up, .data = std::move(buf)}, g.at);
  }
}

void DelayLink::Impl::onUdpPeer(UdpPeer& p) {
  std::vector<std::uint8_t> buf;
  for (;;) {
    Got g = readStamped(p.up->get(), buf);
    if (g.n < 0) return;
    p.lastUsed = g.at;
    schedule(Item{.to = forwards[p.fwd].listener, .toClient = true, .dest = p.client, .data = std::move(buf)}, g.at);
  }
}

void DelayLink::Impl::onTcpListener(std::size_t fwd) {
  for (;;) {
    auto client = std::make_shared<UniqueFd>(::accept4(forwards[fwd].listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client->valid()) return;
    const int one = 1;
    ::setsockopt(client->get(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    ::setsockopt(client->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The server's leg is set up now, before the client's first bytes, so
    // that only data crosses the link.
    Sock server = newSocket(SOCK_STREAM);
    const auto& srv = forwards[fwd].server;
    if (!server || ::connect(server->get(), reinterpret_cast<const sockaddr*>(&srv), sizeof srv) != 0) continue;
    pairs.push_back(std::make_unique<TcpPair>(TcpPair{.client = std::move(client), .server = std::move(server)}));
  }
}

void DelayLink::Impl::onTcpSide(TcpPair& pair, bool fromClient) {
  const Sock& from = fromClient ? pair.client : pair.server;
  const Sock& to = fromClient ? pair.server : pair.client;
  std::vector<std::uint8_t> buf;
  Got g = readStamped(from->get(), buf);
  if (g.n < 0) return;
  if (g.n == 0) {
    (fromClient ? pair.clientOpen : pair.serverOpen) = false;
    schedule(Item{.to = to, .shutWrite = true}, g.at);
    return;
  }
  schedule(Item{.to = to, .data = std::move(buf)}, g.at);
}

void DelayLink::Impl::dropIdlePeers(Nanos now) {
  std::erase_if(peers, [now](const auto& kv) { return now - kv.second.lastUsed > kUdpIdle; });
}

void DelayLink::Impl::ioLoop() {
  enum class Kind { wake, listener, peer, client, server };
  struct Slot {
    Kind kind;
    std::size_t fwd = 0;
    UdpPeer* peer = nullptr;
    TcpPair* pair = nullptr;
  };
  std::vector<pollfd> fds;
  std::vector<Slot> slots;
  while (!stop) {
    fds.clear();
    slots.clear();
    fds.push_back({wakeRead.get(), POLLIN, 0});
    slots.push_back({Kind::wake});
    for (std::size_t i = 0; i < forwards.size(); ++i) {
      fds.push_back({forwards[i].listener->get(), POLLIN, 0});
      slots.push_back({Kind::listener, i});
    }
    for (auto& [key, p] : peers) {
      fds.push_back({p.up->get(), POLLIN, 0});
      slots.push_back({Kind::peer, 0, &p});
    }
    for (auto& pair : pairs) {
      if (pair->clientOpen) {
        fds.push_back({pair->client->get(), POLLIN, 0});
        slots.push_back({Kind::client, 0, nullptr, pair.get()});
      }
      if (pair->serverOpen) {
        fds.push_back({pair->server->get(), POLLIN, 0});
        slots.push_back({Kind::server, 0, nullptr, pair.get()});
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (stop) return;
    // Listeners last: a new peer or pair must not move the slots still to handle.
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      const Slot& s = slots[i];
      if (s.kind == Kind::peer) onUdpPeer(*s.peer);
      if (s.kind == Kind::client || s.kind == Kind::server) onTcpSide(*s.pair, s.kind == Kind::client);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (slots[i].kind != Kind::listener || !(fds[i].revents & POLLIN)) continue;
      if (forwards[slots[i].fwd].tcp) onTcpListener(slots[i].fwd);
      else onUdpListener(slots[i].fwd);
    }
    // A pair read to its end both ways is done here; its sockets close once
    // the last of its held bytes is handed on.
    std::erase_if(pairs, [](const auto& p) { return !p->clientOpen && !p->serverOpen; });
  }
}

DelayLink::DelayLink(Nanos rtt) : rtt_(rtt), impl_(std::make_unique<Impl>()) {
  impl_->half = rtt / 2;
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    impl_->wakeRead = UniqueFd(p[0]);
    impl_->wakeWrite = UniqueFd(p[1]);
  }
}

DelayLink::~DelayLink() {
  impl_->stop = true;
  if (impl_->wakeWrite.valid()) {
    [[maybe_unused]] auto n = ::write(impl_->wakeWrite.get(), "x", 1);
  }
  {
    // Taken so that the delivery thread is either waiting or sees stop.
    std::lock_guard lock(impl_->mu);
  }
  impl_->cv.notify_all();
  if (impl_->io.joinable()) impl_->io.join();
  if (impl_->delivery.joinable()) impl_->delivery.join();
}

namespace {

Result<Sock> listenOn(const std::string& listen, int type) {
  auto addr = loopbackAddr(listen);
  if (!addr) return addr.error();
  Sock s = newSocket(type);
  if (!s) return Err(sysErr("socket"));
  const int one = 1;
  ::setsockopt(s->get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::fcntl(s->get(), F_SETFL, ::fcntl(s->get(), F_GETFL) | O_NONBLOCK);
  if (::bind(s->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return Err(sysErr("bind " + listen));
  if (type == SOCK_STREAM && ::listen(s->get(), kBacklog) != 0) return Err(sysErr("listen " + listen));
  return s;
}

}  // namespace

Status DelayLink::udp(const std::string& listen, const std::string& server) {
  auto srv = loopbackAddr(server);
  if (!srv) return srv.error();
  auto s = listenOn(listen, SOCK_DGRAM);
  if (!s) return s.error();
  impl_->forwards.push_back({.tcp = false, .listener = std::move(*s), .server = *srv});
  return {};
}

Status DelayLink::tcp(const std::string& listen, const std::string& server) {
  auto srv = loopbackAddr(server);
  if (!srv) return srv.error();
  auto s = listenOn(listen, SOCK_STREAM);
  if (!s) return s.error();
  impl_->forwards.push_back({.tcp = true, .listener = std::move(*s), .server = *srv});
  return {};
}

void DelayLink::start() {
  impl_->io = std::thread([this] { impl_->ioLoop(); });
  impl_->delivery = std::thread([this] { impl_->deliveryLoop(); });
  // Real-time priority keeps the link's delay when every core is busy; a
  // process that may not have it runs the relay at normal priority.
  const bool a = makeRealtime(impl_->io), b = makeRealtime(impl_->delivery);
  impl_->realtime = a && b;
}

bool DelayLink::realtime() const { return impl_->realtime; }

}  // namespace tovarix::testing
