#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <unordered_map>

#include "support/crowd_server.h"
#include "bench/race.h"
#include "support/dns_answer.h"

namespace tovarix::testing {
namespace {

constexpr int kBacklog = 256;
constexpr std::size_t kDatagramMax = 65535;
constexpr int kRcvBuf = 8 << 20;  // bursts of screening queries and replies for thousands of addresses
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kRcodeServfail = 2, kRcodeNx = 3, kRcodeRefused = 5;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool lowerEndsWith(std::string name, const std::string& zone) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::string z = zone;
  std::transform(z.begin(), z.end(), z.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (z.empty() || z.back() != '.') z += '.';
  return name.size() > z.size() && name.compare(name.size() - z.size(), z.size(), z) == 0 &&
         name[name.size() - z.size() - 1] == '.';
}

// Waits until fd is readable; false when the server stops first.
bool waitReadable(int fd, int stopFd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return !(p[1].revents & POLLIN);
}

bool readFull(int fd, int stopFd, std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    if (!waitReadable(fd, stopFd)) return false;
    const ssize_t got = ::recv(fd, buf, n, 0);
    if (got <= 0) return false;
    buf += got;
    n -= std::size_t(got);
  }
  return true;
}

// Sleeps d unless the server stops; false when it stops.
bool pause(int stopFd, Nanos d) {
  const auto until = afterNs(d);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p{stopFd, POLLIN, 0};
    if (::poll(&p, 1, int(std::min<long long>(left, 1000))) > 0) return false;
  }
}

}  // namespace

struct CrowdServer::impl {
  // What a member does about one query.
  struct reply {
    bool send = false;
    Nanos delay = 0;
    Bytes wire;
  };
  struct pending {
    Clock::time_point due;
    std::uint64_t order = 0;  // keeps equal due times first in, first out
    int fd = -1;
    sockaddr_in to{};
    in_addr from{};  // wildcard: the address to reply from
    Bytes wire;
    bool operator>(const pending& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  // A stream connection's thread; done is set when it returns, so the next
  // accept can reap it and a long benchmark keeps no dead threads.
  struct conn {
    std::thread thread;
    int fd = -1;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct memberState {
    std::mt19937_64 rng;
    std::size_t count = 0;
  };

  crowdConfig cfg;
  std::unordered_map<std::uint32_t, std::size_t> byAddr;  // s_addr -> member
  int stopFd = -1;
  std::vector<int> udpFds, tcpFds;

  mutable std::mutex mu;  // guards members, conns
  std::vector<memberState> members;
  std::vector<conn> conns;
  std::atomic<std::size_t> strays{0};

  std::mutex tmu;  // guards queue, order
  std::condition_variable tcv;
  std::priority_queue<pending, std::vector<pending>, std::greater<>> queue;
  std::uint64_t order = 0;
  bool stopping = false;

  std::thread listener, timer;

  ~impl() {
    {
      std::lock_guard lk(tmu);
      stopping = true;
    }
    tcv.notify_all();
    if (stopFd >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(stopFd, &one, sizeof one);
    }
    if (listener.joinable()) listener.join();
    if (timer.joinable()) timer.join();
    for (auto& c : conns) {
      c.thread.join();
      ::close(c.fd);
    }
    for (int fd : udpFds) ::close(fd);
    for (int fd : tcpFds) ::close(fd);
    if (stopFd >= 0) ::close(stopFd);
  }

  Status listenAll() {
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) return Err(errnoText("eventfd"));
    for (std::size_t i = 0; i < cfg.members.size(); ++i) {
      in_addr a{};
      if (::inet_pton(AF_INET, cfg.members[i].ip.c_str(), &a) != 1) return Err("not an IPv4 address: " + cfg.members[i].ip);
      byAddr[a.s_addr] = i;
    }
    std::vector<std::string> ips;
    if (cfg.wildcard) {
      ips.push_back("0.0.0.0");
    } else {
      for (const auto& m : cfg.members) ips.push_back(m.ip);
    }
    for (const auto& ip : ips) {
      auto u = bindOn(ip, SOCK_DGRAM);
      if (!u) return u.error();
      udpFds.push_back(*u);
      if (!cfg.tcp) continue;
      auto t = bindOn(ip, SOCK_STREAM);
      if (!t) return t.error();
      tcpFds.push_back(*t);
    }
    return {};
  }

  Result<int> bindOn(const std::string& ip, int type) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(cfg.port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Err(errnoText("socket"));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (type == SOCK_DGRAM) {
      // Past rmem_max when root may: a burst must not be dropped here.
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kRcvBuf, sizeof kRcvBuf) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRcvBuf, sizeof kRcvBuf);
      if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kRcvBuf, sizeof kRcvBuf) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kRcvBuf, sizeof kRcvBuf);
      if (cfg.wildcard && ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        ::close(fd);
        return Err(errnoText("IP_PKTINFO"));
      }
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, kBacklog) != 0)) {
      const auto e = errnoText("crowd cannot listen on " + ip + ":" + std::to_string(cfg.port));
      ::close(fd);
      return Err(e);
    }
    return fd;
  }

  // Draws the member's reaction: always three draws per query, so each
  // member's sequence depends only on the seed and its own query order.
  reply react(std::size_t i, const Bytes& query, bool stream) {
    const crowdMember& m = cfg.members[i];
    reply r;
    {
      std::lock_guard lk(mu);
      auto& st = members[i];
      std::uniform_real_distribution<double> u(0, 1);
      const double lost = u(st.rng), spread = u(st.rng), tail = u(st.rng);
      r.delay = drawReply(m, st.count++, lost, spread, tail, stream);
    }
    if (r.delay == kLost) return r;
    r.send = true;
    r.wire = makeAnswer(query, replyShape(m, query));
    return r;
  }

  answerSpec replyShape(const crowdMember& m, const Bytes& query) const {
    answerSpec s;
    if (m.kind == crowdKind::refused) s.rcode = kRcodeRefused;
    if (m.kind == crowdKind::servfail) s.rcode = kRcodeServfail;
    if (s.rcode != 0) return s;
    const auto q = readQuestion(query);
    if (!q) return s;
    const bool nx = std::any_of(cfg.nxUnder.begin(), cfg.nxUnder.end(),
                                [&](const std::string& z) { return lowerEndsWith(q->name, z); });
    if (nx && m.kind != crowdKind::nxRewrite) {
      s.rcode = kRcodeNx;
    } else if (q->type == kTypeA) {
      s.answers.push_back(recA("192.0.2." + std::to_string(m.answerOctet)));
    }
    return s;
  }

  void later(pending p, Nanos delay) {
    {
      std::lock_guard lk(tmu);
      p.due = Clock::now() + std::chrono::nanoseconds(delay);
      p.order = order++;
      queue.push(std::move(p));
    }
    tcv.notify_one();
  }

  void send(const pending& p) {
    iovec iov{const_cast<std::uint8_t*>(p.wire.data()), p.wire.size()};
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr_in*>(&p.to);
    mh.msg_namelen = sizeof p.to;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (cfg.wildcard) {
      mh.msg_control = ctl;
      mh.msg_controllen = sizeof ctl;
      cmsghdr* c = CMSG_FIRSTHDR(&mh);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst = p.from;
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    (void)::sendmsg(p.fd, &mh, MSG_DONTWAIT);
  }

  void timerLoop() {
    std::unique_lock lk(tmu);
    for (;;) {
      if (stopping) return;
      if (queue.empty()) {
        tcv.wait(lk);
        continue;
      }
      // A copy: the wait unlocks, and a push may move the queue's storage.
      const auto due = queue.top().due;
      if (due > Clock::now()) {
        tcv.wait_until(lk, due);
        continue;
      }
      pending p = queue.top();
      queue.pop();
      lk.unlock();
      send(p);
      lk.lock();
    }
  }

  void readUdp(int fd) {
    std::vector<std::uint8_t> buf(kDatagramMax);
    for (;;) {
      sockaddr_in from{};
      iovec iov{buf.data(), buf.size()};
      alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr mh{};
      mh.msg_name = &from;
      mh.msg_namelen = sizeof from;
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      mh.msg_control = ctl;
      mh.msg_controllen = sizeof ctl;
      const ssize_t n = ::recvmsg(fd, &mh, MSG_DONTWAIT);
      if (n < 0) return;
      const auto asked = askedAddr(fd, mh);
      const auto it = byAddr.find(asked.s_addr);
      if (it == byAddr.end()) {
        ++strays;
        continue;
      }
      auto r = react(it->second, Bytes(buf.begin(), buf.begin() + n), false);
      if (!r.send) continue;
      later(pending{{}, 0, fd, from, asked, std::move(r.wire)}, r.delay);
    }
  }

  // The address a datagram was sent to: the ancillary data on the wildcard
  // socket, the socket's own address otherwise.
  in_addr askedAddr(int fd, msghdr& mh) const {
    if (cfg.wildcard) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        return info.ipi_addr;
      }
      return in_addr{};
    }
    sockaddr_in self{};
    socklen_t len = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    return self.sin_addr;
  }

  void acceptOne(int listenFd) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    sockaddr_in self{};
    socklen_t len = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    const auto it = byAddr.find(self.sin_addr.s_addr);
    if (it == byAddr.end()) {
      ++strays;
      ::close(fd);
      return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(mu);
    std::erase_if(conns, [](conn& c) {
      if (!c.done->load()) return false;
      c.thread.join();
      ::close(c.fd);
      return true;
    });
    conns.push_back({std::thread([this, fd, done, i = it->second] {
                       serveStream(fd, i);
                       done->store(true);
                     }),
                     fd, done});
  }

  // Length-prefixed queries on one connection; the delay is slept here,
  // which holds up only this connection.
  void serveStream(int fd, std::size_t i) {
    for (;;) {
      std::uint8_t len[2];
      if (!readFull(fd, stopFd, len, 2)) return;
      Bytes query(std::size_t(len[0] << 8 | len[1]));
      if (!readFull(fd, stopFd, query.data(), query.size())) return;
      auto r = react(i, query, true);
      if (!r.send) continue;
      if (!pause(stopFd, r.delay)) return;
      Bytes out{std::uint8_t(r.wire.size() >> 8), std::uint8_t(r.wire.size())};
      out.insert(out.end(), r.wire.begin(), r.wire.end());
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return;
    }
  }

  void listenLoop() {
    std::vector<pollfd> fds;
    for (int fd : udpFds) fds.push_back({fd, POLLIN, 0});
    for (int fd : tcpFds) fds.push_back({fd, POLLIN, 0});
    fds.push_back({stopFd, POLLIN, 0});
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds.back().revents & POLLIN) return;
      for (std::size_t k = 0; k + 1 < fds.size(); ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        if (k < udpFds.size()) {
          readUdp(fds[k].fd);
        } else {
          acceptOne(fds[k].fd);
        }
      }
    }
  }
};

Status enterOwnNetns() {
  if (::unshare(CLONE_NEWNET) != 0) return Err(errnoText("unshare(CLONE_NEWNET)"));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(errnoText("socket"));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  Status out;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    out = Err(errnoText("SIOCGIFFLAGS lo"));
  } else {
    ifr.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) out = Err(errnoText("SIOCSIFFLAGS lo"));
  }
  ::close(fd);
  return out;
}

Result<std::unique_ptr<CrowdServer>> CrowdServer::start(crowdConfig cfg) {
  auto p = std::make_unique<impl>();
  p->cfg = std::move(cfg);
  for (std::size_t i = 0; i < p->cfg.members.size(); ++i) {
    // One stream per member, from the crowd's seed and the member's place.
    std::seed_seq seq{std::uint32_t(p->cfg.seed), std::uint32_t(p->cfg.seed >> 32), std::uint32_t(i)};
    p->members.push_back({std::mt19937_64(seq), 0});
  }
  if (auto s = p->listenAll(); !s) return s.error();
  p->timer = std::thread([q = p.get()] { q->timerLoop(); });
  p->listener = std::thread([q = p.get()] { q->listenLoop(); });
  return std::unique_ptr<CrowdServer>(new CrowdServer(std::move(p)));
}

CrowdServer::CrowdServer(std::unique_ptr<impl> p) : p_(std::move(p)) {}
CrowdServer::~CrowdServer() = default;

const crowdConfig& CrowdServer::config() const { return p_->cfg; }

std::size_t CrowdServer::queries(std::size_t i) const {
  std::lock_guard lk(p_->mu);
  return i < p_->members.size() ? p_->members[i].count : 0;
}

std::size_t CrowdServer::strays() const { return p_->strays.load(); }

}  // namespace tovarix::testing
