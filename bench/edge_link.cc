#include "edge_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tovarix {
namespace {

constexpr const char* kNet = "198.51.100.";
constexpr int kSubnet = 64;       // each link's /26
constexpr int kFirstHost = 10;    // edge addresses from .10 of the /26; .1 is the client's tap
constexpr int kPriority = 20;     // vde_switch and wirefilter: real-time, above the busy loops
constexpr int kBacklog = 4096;
constexpr int kCaptureBuf = 4 << 20;
constexpr int kPollMs = 50;
constexpr auto kAppearWait = std::chrono::seconds(3);

std::string sysErr(const std::string& what) { return what + ": " + std::strerror(errno); }

Status sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  if (rc != 0) return Err("`" + cmd + "` exited with " + std::to_string(rc));
  return {};
}

// Waits until ready() holds, a few seconds at most.
template <typename Fn>
bool waitFor(Fn ready) {
  const auto until = std::chrono::steady_clock::now() + kAppearWait;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The process id a file holds once it is written; -1 before.
int readNumber(const std::string& path) {
  std::ifstream f(path);
  int n = -1;
  f >> n;
  return n;
}

// The interface in this namespace (sysfs shows the one it was mounted in).
bool hasInterface(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

std::string mac(std::size_t link, int side) {
  char b[32];
  std::snprintf(b, sizeof b, "02:00:00:00:%02zx:%02x", link, side);
  return b;
}

std::string host(std::size_t link, int n) { return kNet + std::to_string(static_cast<int>(link) * kSubnet + n); }

Nanos stampOf(msghdr& m) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
    }
  return -1;
}

}  // namespace

struct EdgeLinks::impl {
  std::string dir;  // vde sockets, pid files and logs
  pid_t holder = -1;
  std::vector<int> switches, filterGroups;
  std::vector<std::vector<std::string>> addrs;
  int port = 0;
  std::vector<int> captures;
  int edgeListen = -1;
  std::atomic<bool> stop{false};
  std::thread server, capture;

  // One connect: when its SYN left and its SYN-ACK came, by client port and edge address.
  struct handshake {
    Nanos syn = -1, synAck = -1;
  };
  mutable std::mutex mu;
  std::map<std::pair<std::uint16_t, std::uint32_t>, handshake> seen;

  std::string inEdge() const { return "nsenter --net=/proc/" + std::to_string(holder) + "/ns/net "; }
  Status holdNamespace();
  Status buildLink(std::size_t i, const edgeLinkSpec& s);
  Status startServer();
  Status startCapture();
  void serve();
  void captureLoop();
  void note(const std::uint8_t* p, std::size_t n, bool outgoing, Nanos at);
};

// A child that only sits in a fresh namespace keeps it for the links.
Status EdgeLinks::impl::holdNamespace() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return Err(sysErr("pipe"));
  holder = ::fork();
  if (holder < 0) return Err(sysErr("fork"));
  if (holder == 0) {
    const char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  const bool got = ::read(ready[0], &ok, 1) == 1 && ok;
  ::close(ready[0]);
  if (!got) return Err("the edge namespace could not be made");
  return sh(inEdge() + "ip link set lo up");
}

Status EdgeLinks::impl::buildLink(std::size_t i, const edgeLinkSpec& s) {
  const std::string n = std::to_string(i), sock = dir + "/sw" + n, a = "edgeA" + n, b = "edgeB" + n;
  const std::string quiet = " </dev/null >" + dir + "/";
  if (auto st = sh(inEdge() + "chrt -f " + std::to_string(kPriority) + " vde_switch --daemon --hub --tap " + a +
                   " --sock " + sock + " --pidfile " + sock + ".pid" + quiet + "sw" + n + ".log 2>&1");
      !st)
    return st;
  if (!waitFor([&] { return readNumber(sock + ".pid") > 0; }))
    return Err("vde_switch " + n + " did not start (" + dir + ")");
  switches.push_back(readNumber(sock + ".pid"));
  // Not through dpipe, which damages packets; stdin stays open or it ends.
  const Nanos ms = s.rtt / kMillisecond;
  const std::string filter = "sleep infinity | exec chrt -f " + std::to_string(kPriority) + " wirefilter -v " + sock +
                             ":tap://" + b + " -d LR" + std::to_string((ms + 1) / 2) + " -d RL" + std::to_string(ms / 2);
  if (auto st = sh("setsid -f sh -c 'echo $$ >" + dir + "/wf" + n + ".pgid; " + filter + "'" + quiet + "wf" + n +
                   ".log 2>&1");
      !st)
    return st;
  const std::string group = dir + "/wf" + n + ".pgid";
  if (!waitFor([&] { return readNumber(group) > 0; })) return Err("wirefilter " + n + " did not start (" + dir + ")");
  filterGroups.push_back(readNumber(group));
  if (!waitFor([&] { return hasInterface(b); })) return Err("wirefilter " + n + " made no tap (" + dir + ")");

  const std::string client = host(i, 1);
  std::vector<std::string> cmds = {
      inEdge() + "ip link set " + a + " address " + mac(i, 0xa),
      inEdge() + "ip link set " + a + " up",
      "ip link set " + b + " address " + mac(i, 0xb),
      "ip addr add " + client + "/26 dev " + b,
      "ip link set " + b + " up",
      inEdge() + "ip neigh replace " + client + " lladdr " + mac(i, 0xb) + " dev " + a + " nud permanent",
  };
  addrs.emplace_back();
  for (int k = 0; k < s.addresses; ++k) {
    const std::string h = host(i, kFirstHost + k);
    addrs.back().push_back(h);
    cmds.push_back(inEdge() + "ip addr add " + h + "/26 dev " + a);
    cmds.push_back("ip neigh replace " + h + " lladdr " + mac(i, 0xa) + " dev " + b + " nud permanent");
  }
  for (const auto& c : cmds)
    if (auto st = sh(c); !st) return st;
  return {};
}

// A listener made from a thread that entered the edge namespace: it stays there.
Status EdgeLinks::impl::startServer() {
  std::promise<Status> ready;
  auto done = ready.get_future();
  server = std::thread([this, &ready] {
    const int ns = ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      ready.set_value(Err(sysErr("setns")));
      return;
    }
    ::close(ns);
    edgeListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(edgeListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(edgeListen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(edgeListen, kBacklog) != 0) {
      ready.set_value(Err(sysErr("edge server")));
      return;
    }
    ready.set_value(Status{});
    serve();
  });
  return done.get();
}

void EdgeLinks::impl::serve() {
  while (!stop) {
    pollfd p{edgeListen, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int c = ::accept(edgeListen, nullptr, nullptr);
    if (c >= 0) ::close(c);
  }
}

Status EdgeLinks::impl::startCapture() {
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    // Every protocol: only such sockets see what the host sends, not just what it receives.
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) return Err(sysErr("packet socket"));
    captures.push_back(fd);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kCaptureBuf, sizeof kCaptureBuf);
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = static_cast<int>(::if_nametoindex(("edgeB" + std::to_string(i)).c_str()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) return Err(sysErr("bind packet socket"));
  }
  capture = std::thread([this] { captureLoop(); });
  return {};
}

void EdgeLinks::impl::captureLoop() {
  std::vector<pollfd> fds;
  for (int fd : captures) fds.push_back({fd, POLLIN, 0});
  std::uint8_t buf[2048];
  while (!stop) {
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    for (const auto& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      for (;;) {
        sockaddr_ll from{};
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(p.fd, &m, MSG_DONTWAIT);
        if (n <= 0) break;
        if (from.sll_protocol != htons(ETH_P_IP)) continue;
        note(buf, static_cast<std::size_t>(n), from.sll_pkttype == PACKET_OUTGOING, stampOf(m));
      }
    }
  }
}

// A SYN leaving for the edge port, or a SYN-ACK coming back from it.
void EdgeLinks::impl::note(const std::uint8_t* p, std::size_t n, bool outgoing, Nanos at) {
  if (n < sizeof(iphdr) || at < 0) return;
  iphdr ip{};
  std::memcpy(&ip, p, sizeof ip);
  const std::size_t ihl = ip.ihl * 4u;
  if (ip.protocol != IPPROTO_TCP || n < ihl + sizeof(tcphdr)) return;
  tcphdr tcp{};
  std::memcpy(&tcp, p + ihl, sizeof tcp);
  const auto edgePort = htons(static_cast<std::uint16_t>(port));
  std::lock_guard lock(mu);
  if (outgoing && tcp.syn && !tcp.ack && tcp.dest == edgePort) {
    auto& h = seen[{ntohs(tcp.source), ip.daddr}];
    if (h.syn < 0) h.syn = at;
  } else if (!outgoing && tcp.syn && tcp.ack && tcp.source == edgePort) {
    auto& h = seen[{ntohs(tcp.dest), ip.saddr}];
    if (h.synAck < 0) h.synAck = at;
  }
}

Result<std::unique_ptr<EdgeLinks>> EdgeLinks::start(const std::vector<edgeLinkSpec>& links, int port) {
  if (links.size() > kMaxEdgeLinks) return Err("too many links");
  auto p = std::make_unique<impl>();
  p->port = port;
  char tmpl[] = "/tmp/tovarix-edge-XXXXXX";
  if (!::mkdtemp(tmpl)) return Err(sysErr("mkdtemp"));
  p->dir = tmpl;
  // Owned from here: a failure below still takes down what was started.
  auto out = std::unique_ptr<EdgeLinks>(new EdgeLinks(std::move(p)));
  impl& im = *out->impl_;
  if (auto st = im.holdNamespace(); !st) return st.error();
  for (std::size_t i = 0; i < links.size(); ++i)
    if (auto st = im.buildLink(i, links[i]); !st) return st.error();
  if (auto st = im.startServer(); !st) return st.error();
  if (auto st = im.startCapture(); !st) return st.error();
  return out;
}

EdgeLinks::EdgeLinks(std::unique_ptr<impl> p) : impl_(std::move(p)) {}

EdgeLinks::~EdgeLinks() {
  impl& im = *impl_;
  im.stop = true;
  if (im.server.joinable()) im.server.join();
  if (im.capture.joinable()) im.capture.join();
  for (int fd : im.captures) ::close(fd);
  if (im.edgeListen >= 0) ::close(im.edgeListen);
  for (int g : im.filterGroups)
    if (g > 0) ::kill(-g, SIGTERM);
  for (int s : im.switches)
    if (s > 0) ::kill(s, SIGTERM);
  if (im.holder > 0) {
    ::kill(im.holder, SIGKILL);
    ::waitpid(im.holder, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(im.dir, ec);
}

const std::vector<std::string>& EdgeLinks::addresses(std::size_t i) const { return impl_->addrs.at(i); }

void EdgeLinks::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->seen.clear();
}

std::map<std::string, Nanos> EdgeLinks::synRoundTrips() const {
  std::map<std::string, Nanos> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& [k, h] : impl_->seen) {
    if (h.syn < 0 || h.synAck < 0) continue;
    in_addr a{k.second};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    const Nanos rtt = h.synAck - h.syn;
    auto [it, fresh] = out.emplace(text, rtt);
    if (!fresh) it->second = std::min(it->second, rtt);
  }
  return out;
}

}  // namespace tovarix
