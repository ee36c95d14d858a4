// The engine's figures through links of known round-trip time, beside the truth.
//
// Sixteen resolvers on their own loopback addresses (127.0.77.1-16), each
// address a delay link (tests/support/delay_link.h) in front of the same real
// servers: unbound for UDP, TCP, DoT and DoH, the quic-go servers for DoQ and
// DoH3. For
// links of 0, 5, 20 and 40 ms, first with the machine quiet and then with
// every core busy, it prints:
//  - the truth: a bare UDP socket reading kernel arrival stamps (SO_TIMESTAMPNS)
//    asks through the link; its median at link 0 is the servers' own time;
//  - what one whole run of the engine (16 targets at once) reports per
//    protocol: the median and p90 of the replies, the handshake and its steps,
//    and the median's split into the network's round trip and the resolver's;
//  - PASS or FAIL against the targets: each protocol's handshake (median over
//    the targets, none shorter than the link) within its round trips times
//    the link's RTT plus 0.5 ms (the link terminates TCP, so the TCP
//    connect costs none; TLS 1.3 and QUIC one round trip), and the median
//    within 0.2 ms + 2 % of the link's RTT of link + server time; for DoQ and
//    DoH3 the network's round trip no shorter than the link and no longer than
//    the median.
// The relay threads and the servers run at real-time priority, the busy
// loops and the engine at normal priority: only the engine feels the load.
//
// Build with -DTOVARIX_BENCH=ON; run as root (ports 53, 443, 853 and
// real-time priority) with the test build's loopback settings.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy.h"
#include "bench/run.h"
#include "bench/stats.h"
#include "core/context.h"
#include "roster/list.h"
#include "support/delay_link.h"
#include "support/doh3_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "support/unbound_server.h"

namespace tovarix {
namespace {

constexpr int kResolvers = 16;
constexpr const char* kNet = "127.0.77.";
constexpr const char* kServerIp = "127.0.77.100";
constexpr const char* kHost = "dns.lab.test";
constexpr Nanos kLinks[] = {0, 5 * kMillisecond, 20 * kMillisecond, 40 * kMillisecond};
constexpr int kDefaultRounds = 20;
constexpr int kDefaultRefSamples = 200;
constexpr Nanos kRunTimeout = 2 * kSecond;
constexpr Nanos kRefTimeout = kSecond;
constexpr int kServerPriority = 20;
constexpr auto kGoStart = std::chrono::milliseconds(300);  // its listener comes up asynchronously
// Targets.
constexpr Nanos kHsSlack = kMillisecond / 2;
constexpr Nanos kHsFloorSlack = 50'000;  // a clock shorter than the link by more than this is wrong
constexpr Nanos kMedSlack = kMillisecond / 5;
constexpr double kMedShare = 0.02;

double ms(Nanos n) { return static_cast<double>(n) / 1e6; }

std::string addrOf(int i, int port) { return std::string(kNet) + std::to_string(i + 1) + ":" + std::to_string(port); }

// ---- servers ----

std::uint16_t freeUdpPort(const char* ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Every thread of every child process (unbound, quic-go) at real-time
// priority; threads they start later inherit it. Returns how many got it.
int serversRealtime() {
  int done = 0;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != self) continue;
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) continue;
    bool all = true;
    while (dirent* t = ::readdir(tasks)) {
      const int tid = std::atoi(t->d_name);
      if (tid <= 0) continue;
      sched_param p{};
      p.sched_priority = kServerPriority;
      all = ::sched_setscheduler(tid, SCHED_FIFO, &p) == 0 && all;
    }
    ::closedir(tasks);
    done += all;
  }
  ::closedir(proc);
  return done;
}

// ---- the truth ----

// A DNS query for www.lab.test A, built by hand.
std::vector<std::uint8_t> refQuery(std::uint16_t id) {
  std::vector<std::uint8_t> q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 1, 0, 0, 1, 0, 0,
                                 0, 0, 0, 0};
  for (const char* label : {"www", "lab", "test"}) {
    q.push_back(static_cast<std::uint8_t>(std::strlen(label)));
    q.insert(q.end(), label, label + std::strlen(label));
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

Nanos realNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

struct Truth {
  Nanos median = -1, p90 = -1;
  int lost = 0;
};

// Round trips through the link from a bare socket: the clock starts just
// before send and ends at the kernel's stamp of the reply's arrival.
Truth reference(const std::string& addr, int samples) {
  Truth t;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(addr.substr(addr.rfind(':') + 1).c_str())));
  ::inet_pton(AF_INET, addr.substr(0, addr.rfind(':')).c_str(), &a.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<Nanos> rtts;
  for (int i = 0; i < samples; ++i) {
    const auto q = refQuery(static_cast<std::uint16_t>(i + 1));
    const Nanos sent = realNow();
    ::send(fd, q.data(), q.size(), 0);
    Nanos arrived = -1;
    while (arrived < 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kRefTimeout / kMillisecond)) != 1) break;
      std::uint8_t buf[1500];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      iovec iov{buf, sizeof buf};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd, &m, 0);
      if (n < 2 || buf[0] != q[0] || buf[1] != q[1]) continue;  // a late reply to an earlier query
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts{};
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          arrived = static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
        }
    }
    if (arrived < 0) ++t.lost;
    else rtts.push_back(arrived - sent);
  }
  ::close(fd);
  t.median = quantile(rtts, 0.5);
  t.p90 = quantile(rtts, 0.9);
  return t;
}

// ---- the engine ----

std::string listJson() {
  nlohmann::json rs = nlohmann::json::array();
  for (int i = 0; i < kResolvers; ++i) {
    const std::string ip = std::string(kNet) + std::to_string(i + 1);
    rs.push_back({{"id", std::string("r").append(std::to_string(i + 1))},
                  {"name", std::string("Link ").append(std::to_string(i + 1))},
                  {"group", "global"},
                  {"udp", {ip}},
                  {"dot", {{"host", kHost}, {"ips", {ip}}}},
                  {"doh", {{"url", std::string("https://") + kHost + "/dns-query"}, {"ips", {ip}}, {"h3", true}}},
                  {"doq", {{"host", kHost}, {"ips", {ip}}}}});
  }
  nlohmann::json doc = {{"version", 1},
                        {"names", {"www.lab.test", "mail.lab.test", "shop.lab.test"}},
                        {"nxzone", "nx.lab.test"},
                        {"checks", {{"dnssec_bad", "www.bogus.lab.test"}, {"dnssec_good", "www.signed.lab.test"},
                                    {"ecs", "ecs.lab.test"}}},
                        {"resolvers", rs}};
  return doc.dump();
}

// The handshake's steps as a target reports them; -1 where a step is not
// part of the protocol.
struct Steps {
  Nanos tcp = -1, tls = -1, quic = -1, retry = -1;
  bool sumsUp = true;  // the steps add up to the handshake
};

Steps stepsOf(const target& t) {
  const Handshake& h = t.hsParts;
  Nanos sum = 0;
  for (Nanos step : {h.tcp, h.tls, h.quic, h.retry}) sum += std::max<Nanos>(step, 0);
  return {h.tcp, h.tls, h.quic, h.retry, sum == h.total};
}

// Round trips a handshake takes through a link that terminates TCP.
int handshakeTrips(Proto proto) { return encrypted(proto) ? 1 : 0; }

struct Row {
  int up = 0;
  std::string err;
  Nanos median = -1, p90 = -1;
  Nanos hs = -1, hsMax = -1, hsMin = -1;
  Nanos tcp = -1, tls = -1, quic = -1, retry = -1;
  Nanos net = -1, netMin = -1, own = -1;  // the median's split, over the targets
  bool sumsUp = true;
};

Nanos medianOf(std::vector<Nanos> v) {
  std::erase_if(v, [](Nanos n) { return n < 0; });
  return quantile(v, 0.5);
}

Row rowOf(const result& res, Proto proto) {
  Row r;
  std::vector<Nanos> cached, hs, tcp, tls, quic, retry, net, own;
  for (const auto& t : res.targets) {
    if (t->proto != proto) continue;
    if (!t->up) {
      r.err = t->err;
      continue;
    }
    ++r.up;
    cached.insert(cached.end(), t->cached.begin(), t->cached.end());
    if (t->handshakes()) hs.push_back(t->hsParts.total);
    const Steps s = stepsOf(*t);
    tcp.push_back(s.tcp);
    tls.push_back(s.tls);
    quic.push_back(s.quic);
    retry.push_back(s.retry);
    r.sumsUp = r.sumsUp && s.sumsUp;
    net.push_back(t->netRtt);
    own.push_back(resolverTime(*t));
  }
  r.median = quantile(cached, 0.5);
  r.p90 = quantile(cached, 0.9);
  r.hs = medianOf(hs);
  if (!hs.empty()) {
    r.hsMax = *std::max_element(hs.begin(), hs.end());
    r.hsMin = *std::min_element(hs.begin(), hs.end());
  }
  r.tcp = medianOf(tcp);
  r.tls = medianOf(tls);
  r.quic = medianOf(quic);
  r.retry = medianOf(retry);
  r.net = medianOf(net);
  r.own = medianOf(own);
  std::erase_if(net, [](Nanos n) { return n < 0; });
  if (!net.empty()) r.netMin = *std::min_element(net.begin(), net.end());
  return r;
}

std::string cell(Nanos n) {
  if (n < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", ms(n));
  return b;
}

// Prints one protocol's row and whether it meets the targets.
bool report(std::FILE* out, Nanos link, const Truth& truth, Nanos server, Proto proto, const Row& r) {
  const int trips = handshakeTrips(proto);
  const Nanos hsHigh = trips * truth.median + kHsSlack, hsLow = trips * link - kHsFloorSlack;
  const Nanos medWant = link + server, medTol = kMedSlack + static_cast<Nanos>(kMedShare * static_cast<double>(link));
  // The median within the target; no handshake shorter than the link allows.
  const bool hsOk = proto == Proto::udp || (r.hs >= 0 && r.hs <= hsHigh && r.hsMin >= hsLow);
  const bool medOk = r.median >= 0 && std::llabs(r.median - medWant) <= medTol;
  // QUIC's network round trip: not below the link, not above a whole query.
  const bool quic = proto == Proto::doq || proto == Proto::doh3;
  const bool netOk = !quic || (r.netMin >= link - kHsFloorSlack && r.net <= r.median && r.own >= 0);
  const bool ok = r.up == kResolvers && hsOk && medOk && netOk && r.sumsUp;
  std::fprintf(out, "%4.0f  %-4s %3d  %7s %7s  %7s %7s  %6s %6s %6s %6s  %7s %7s   %7s+-%-5s %7s..%-7s  %s%s%s%s%s\n",
              ms(link), std::string(protoName(proto)).c_str(), r.up, cell(r.median).c_str(), cell(r.p90).c_str(),
              cell(r.hs).c_str(), cell(r.hsMax).c_str(), cell(r.tcp).c_str(), cell(r.tls).c_str(),
              cell(r.quic).c_str(), cell(r.retry).c_str(), cell(r.net).c_str(), cell(r.own).c_str(),
              cell(medWant).c_str(), cell(medTol).c_str(),
              proto == Proto::udp ? "" : cell(std::max<Nanos>(hsLow, 0)).c_str(), proto == Proto::udp ? "" : cell(hsHigh).c_str(),
              ok ? "PASS" : "FAIL", medOk ? "" : " median", hsOk ? "" : " handshake", netOk ? "" : " network",
              r.sumsUp ? "" : " steps");
  if (r.up != kResolvers) std::fprintf(out, "      %d of %d up; last error: %s\n", r.up, kResolvers, r.err.c_str());
  return ok;
}

struct Options {
  int rounds = kDefaultRounds;
  int refSamples = kDefaultRefSamples;
  std::vector<std::string> loads = {"quiet", "busy"};
  std::vector<Nanos> links = {std::begin(kLinks), std::end(kLinks)};
  std::vector<Proto> protos = knownProtos;
};

// Every link for one load: the truth, then one whole run of the engine.
bool benchLoad(std::FILE* out, const Options& o, const list& lst, const testing::UnboundServer& unbound,
               const std::string& doqAddr, const std::string& doh3Addr, const std::string& load) {
  Busy busy(load == "busy");
  std::fprintf(out, "\n== %s: %s ==\n", load.c_str(),
              load == "busy" ? "one busy loop per core at normal priority" : "nothing else running");
  std::fprintf(out, "link proto up   median     p90       hs  hs max    tcp    tls   quic  retry  "
              "network resolver want median    want hs         verdict\n");
  bool all = true;
  Nanos server = -1;
  for (const Nanos link : o.links) {
    testing::DelayLink wire(link);
    for (int i = 0; i < kResolvers; ++i) {
      for (auto st : {wire.udp(addrOf(i, 53), unbound.addr()), wire.tcp(addrOf(i, 53), unbound.addr()),
                      wire.tcp(addrOf(i, 853), unbound.tlsAddr()), wire.tcp(addrOf(i, 443), unbound.httpsAddr()),
                      wire.udp(addrOf(i, 853), doqAddr), wire.udp(addrOf(i, 443), doh3Addr)})
        if (!st) {
          std::fprintf(stderr, "link: %s\n", st.error().text.c_str());
          return false;
        }
    }
    wire.start();
    const Truth truth = reference(addrOf(0, 53), o.refSamples);
    if (server < 0) server = truth.median - link;  // the first link is the shortest
    std::fprintf(out, "%4.0f  truth: median %s p90 %s (%d lost; relay %s)\n", ms(link), cell(truth.median).c_str(),
                cell(truth.p90).c_str(), truth.lost, wire.realtime() ? "real-time" : "NORMAL PRIORITY");
    runOpts ro;
    ro.protos = o.protos;
    ro.rounds = o.rounds;
    ro.timeout = kRunTimeout;
    auto res = run(Context::background(), lst, {}, nullptr, ro);
    for (const auto& proto : o.protos) all = report(out, link, truth, server, proto, rowOf(*res, proto)) && all;
  }
  return all;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string part; std::getline(ss, part, ',');) out.push_back(part);
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: wire_bench [--rounds N] [--samples N] [--load quiet|busy|both] [--links MS,MS,...] "
               "[--protos udp,tcp,...]\n");
  return 2;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage();
    ++i;
    if (a == "--rounds" && std::atoi(v) >= 2) {
      o.rounds = std::atoi(v);
    } else if (a == "--samples" && std::atoi(v) > 0) {
      o.refSamples = std::atoi(v);
    } else if (a == "--load" && std::string(v) != "both") {
      o.loads = {v};
    } else if (a == "--load") {
      continue;
    } else if (a == "--links") {
      o.links.clear();
      for (const auto& l : split(v)) o.links.push_back(static_cast<Nanos>(std::atof(l.c_str()) * 1e6));
      std::sort(o.links.begin(), o.links.end());
    } else if (a == "--protos") {
      o.protos.clear();
      for (const auto& id : split(v)) {
        auto p = parseProto(id);
        if (!p) return usage();
        o.protos.push_back(*p);
      }
    } else {
      return usage();
    }
  }
  setenv("SSL_CERT_FILE", testing::caFile().c_str(), 1);

  testing::unboundOpts uo{.ip = kServerIp};
  for (const char* n : {"mail", "shop"}) uo.localData.push_back(std::string(n) + ".lab.test. 300 IN A 192.0.2.4");
  // Every target of a run keeps its connection: 16 each of TCP, DoT and DoH.
  uo.extra = {"incoming-num-tcp: 256"};
  testing::UnboundServer unbound(uo);
  if (!unbound.running()) return 1;
  const std::string doqAddr = std::string(kServerIp) + ":" + std::to_string(freeUdpPort(kServerIp));
  testing::GoDoqServer goDoq;
  if (!goDoq.start(doqAddr)) {
    std::fprintf(stderr, "the quic-go DoQ server was not built; DoQ rows will fail\n");
  }
  testing::Doh3Server goDoh3;
  if (!goDoh3.start({.ip = kServerIp}))  // answers by itself, as the DoQ server does
    std::fprintf(stderr, "the quic-go DoH3 server was not built; DoH3 rows will fail\n");
  const std::string doh3Addr = goDoh3.addr();
  std::this_thread::sleep_for(kGoStart);
  const int rt = serversRealtime();

  auto lst = parseList(listJson());
  if (!lst) return 1;
  std::printf("wire benchmark: %d resolvers (%s1-%d) through delay links, %d rounds, 16 targets at once; "
              "truth from %d stamped UDP queries; %d server processes at real-time priority\n",
              kResolvers, kNet, kResolvers, o.rounds, o.refSamples, rt);
  std::printf("targets: handshake within trips x truth + %.1f ms (TCP 0 trips: the link terminates it; DoT, DoH "
              "TLS 1.3 and DoQ 1 trip); median within %.1f ms + %.0f%% of the link of link + server time\n",
              ms(kHsSlack), ms(kMedSlack), kMedShare * 100);
  // One unprinted run first: the servers' and the engine's first connections
  // pay for cold caches and lazily made state, which no later run does.
  {
    Options warm = o;
    warm.rounds = 2;
    warm.links = {0};
    warm.refSamples = 1;
    std::FILE* devNull = std::fopen("/dev/null", "w");
    (void)benchLoad(devNull, warm, **lst, unbound, doqAddr, doh3Addr, "quiet");
    std::fclose(devNull);
  }
  bool all = true;
  for (const auto& load : o.loads)
    all = benchLoad(stdout, o, **lst, unbound, doqAddr, doh3Addr, load) && all;
  std::printf("\n%s\n", all ? "all PASS" : "some FAIL");
  return all ? 0 : 1;
}
