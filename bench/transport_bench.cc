// Loopback benchmark of the five DNS clients against one set of servers.
//
// Every candidate is sampled many times, round-robin, so that drift (CPU
// frequency, the scheduler's placement of client and server) touches all of
// them alike. The floors are the least the OS allows for the same query on
// the same server: a connected UDP socket doing send/recv, and a TCP socket
// writing the framed query and reading the framed reply. Compare medians and
// ratios within one run; absolute loopback times depend on CPU placement.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/datagram.h"
#include "platform/unique_fd.h"
#include "roster/target.h"
#include "support/dns_server.h"
#include "support/doh_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "support/unbound_server.h"
#include "transport/ask.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/framing.h"
#include "transport/message.h"
#include "transport/stream_client.h"
#include "transport/udp_client.h"

namespace tovarix {
namespace {

constexpr int kDefaultSamples = 2000;
constexpr int kWarmupSamples = 200;
constexpr Nanos kQueryTimeout = 2 * kSecond;
constexpr Nanos kConnectTimeout = 5 * kSecond;
constexpr std::size_t kReplyBuf = 65536 + 2;
constexpr double kFloorTarget = 1.10;
constexpr char kQueryName[] = "www.lab.test";
constexpr char kTlsHost[] = "dns.lab.test";
// In the range the benchmark keeps for itself, away from the tests' servers.
constexpr char kBenchIP[] = "127.0.0.93";
constexpr char kDoqAddr[] = "127.0.0.94:8853";
constexpr std::uint16_t kFloorId = 0x4242;
constexpr std::uint32_t kOrderSeed = 20240601;

struct candidate {
  std::string name;
  // One sample: the round trip, or an error.
  std::function<Result<Nanos>()> once;
  std::vector<Nanos> rtts;
  std::vector<Nanos> calls;  // whole call as seen from outside (ask only)
  int errors = 0;
  std::string lastError;
};

Nanos quantile(std::vector<Nanos> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double us(Nanos ns) { return static_cast<double>(ns) / 1000.0; }

Result<sockaddr_storage> toSockAddr(const std::string& addr, socklen_t& len) {
  auto sa = parseSockAddr(addr);
  if (!sa) return sa.error();
  sockaddr_storage ss{};
  std::memcpy(&ss, sa->data(), sa->len);
  len = sa->len;
  return ss;
}

// A blocking socket connected to addr (TCP with TCP_NODELAY).
Result<UniqueFd> floorSocket(const std::string& addr, bool stream) {
  socklen_t len = 0;
  auto ss = toSockAddr(addr, len);
  if (!ss) return ss.error();
  UniqueFd fd(::socket(ss->ss_family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Err(std::string("socket: ") + std::strerror(errno));
  if (stream) {
    int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*ss), len) != 0)
    return Err(std::string("connect ") + addr + ": " + std::strerror(errno));
  return fd;
}

// How a floor waits for its reply: asleep in recv, or in poll after a
// recv that found nothing (the shape the clients have, since they must also
// watch a cancel signal). The scheduler treats the two differently, so the
// floor is the faster of them.
enum class waitStyle { blocking, polling };

ssize_t recvWait(int fd, std::uint8_t* buf, std::size_t n, waitStyle how) {
  if (how == waitStyle::blocking) return ::recv(fd, buf, n, 0);
  for (;;) {
    ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT);
    if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return r;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) return -1;
  }
}

// send + recv of one datagram on a connected socket.
std::function<Result<Nanos>()> udpFloor(std::shared_ptr<UniqueFd> fd, Bytes query, waitStyle how) {
  return [fd, query, how, buf = std::make_shared<std::vector<std::uint8_t>>(kReplyBuf)]() -> Result<Nanos> {
    const Nanos start = monoNow();
    if (::send(fd->get(), query.data(), query.size(), 0) < 0) return Err(std::strerror(errno));
    if (recvWait(fd->get(), buf->data(), buf->size(), how) < 2) return Err("short read");
    return monoNow() - start;
  };
}

// One write of the framed query, then reads until the framed reply is whole.
std::function<Result<Nanos>()> tcpFloor(std::shared_ptr<UniqueFd> fd, Bytes query, waitStyle how) {
  return [fd, how, framed = frameMessage(query), buf = std::make_shared<std::vector<std::uint8_t>>(kReplyBuf)]() -> Result<Nanos> {
    const Nanos start = monoNow();
    if (::send(fd->get(), framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
      return Err(std::strerror(errno));
    std::size_t got = 0, want = 2;
    while (got < want) {
      ssize_t n = recvWait(fd->get(), buf->data() + got, buf->size() - got, how);
      if (n <= 0) return Err("connection ended");
      got += static_cast<std::size_t>(n);
      if (got >= 2) want = 2 + ((*buf)[0] << 8 | (*buf)[1]);
    }
    return monoNow() - start;
  };
}

// ask through t's client; the call's own duration goes to *call.
std::function<Result<Nanos>()> askOnce(std::shared_ptr<target> t, Nanos* call) {
  return [t, call]() -> Result<Nanos> {
    const Nanos start = monoNow();
    answer a = ask(*t, Context::background(), kQueryName, kTypeA, kQueryTimeout);
    *call = monoNow() - start;
    if (!a.ok()) return *a.err;
    return a.rtt;
  };
}

// The client's exchange alone with a ready query: what ask adds around it
// (query building, reply parsing, the per-query context) is left out.
std::function<Result<Nanos>()> exchangeOnce(std::shared_ptr<client> c, Bytes query) {
  return [c, query]() -> Result<Nanos> {
    auto r = c->exchange(Context::background().withTimeout(kQueryTimeout), query);
    if (!r) return r.error();
    return r->rtt;
  };
}

std::string cpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (!CPU_ISSET(i, &set)) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(i);
  }
  return out;
}

// Where the clients of one run connect.
struct servers {
  std::string label;
  std::string udp, tcp, dot;
  std::string dohUrl, dohAddr;
  std::string doq;
};

struct benchRun {
  std::vector<candidate> cands;
  Nanos lastCall = 0;
  std::vector<std::shared_ptr<target>> targets;
};

Status addAsk(benchRun& run, const std::string& name, Proto proto, std::unique_ptr<client> c) {
  auto t = std::make_shared<target>();
  t->proto = proto;
  t->c = std::move(c);
  if (auto hs = t->c->connect(Context::background().withTimeout(kConnectTimeout)); !hs)
    return Err(name + ": connect: " + hs.error().text);
  run.targets.push_back(t);
  run.cands.push_back({name, askOnce(t, &run.lastCall)});
  return {};
}

Status setUp(benchRun& run, const servers& s, const Bytes& floorQuery, bool detail) {
  for (auto [how, suffix] : {std::pair{waitStyle::blocking, "/b"}, std::pair{waitStyle::polling, "/p"}}) {
    auto u = floorSocket(s.udp, false);
    if (!u) return u.error();
    run.cands.push_back({std::string("UDP floor") + suffix, udpFloor(std::make_shared<UniqueFd>(std::move(*u)), floorQuery, how)});
    auto t = floorSocket(s.tcp, true);
    if (!t) return t.error();
    run.cands.push_back({std::string("TCP floor") + suffix, tcpFloor(std::make_shared<UniqueFd>(std::move(*t)), floorQuery, how)});
  }

  if (detail) {
    run.cands.push_back({"UDP exch", exchangeOnce(std::make_shared<udpClient>(s.udp), floorQuery)});
    run.cands.push_back({"TCP exch", exchangeOnce(std::make_shared<streamClient>(s.tcp, ""), floorQuery)});
  }
  if (auto st = addAsk(run, "UDP", Proto::udp, std::make_unique<udpClient>(s.udp)); !st) return st;
  if (auto st = addAsk(run, "TCP", Proto::tcp, std::make_unique<streamClient>(s.tcp, "")); !st) return st;
  if (auto st = addAsk(run, "DoT", Proto::dot, std::make_unique<streamClient>(s.dot, kTlsHost)); !st) return st;
  if (auto st = addAsk(run, "DoH", Proto::doh, newDoH(s.dohUrl, s.dohAddr, kTlsHost)); !st) return st;
  if (!s.doq.empty())
    if (auto st = addAsk(run, "DoQ", Proto::doq, newDoQ(s.doq, kTlsHost)); !st) return st;
  return {};
}

void sample(benchRun& run, int rounds, bool keep) {
  std::vector<std::size_t> order(run.cands.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 rng(kOrderSeed);
  for (int i = 0; i < rounds; ++i) {
    // Each round in a fresh order: what a candidate leaves behind (a QUIC
    // ACK still to send, a server thread finishing its write) must not
    // always land on the same successor.
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t k : order) {
      candidate& c = run.cands[k];
      run.lastCall = -1;
      auto r = c.once();
      if (!keep) continue;
      if (!r) {
        ++c.errors;
        c.lastError = r.error().text;
        continue;
      }
      c.rtts.push_back(*r);
      c.calls.push_back(run.lastCall >= 0 ? run.lastCall : *r);
    }
  }
}

const candidate* find(const benchRun& run, std::string_view name) {
  for (const auto& c : run.cands)
    if (c.name == name) return &c;
  return nullptr;
}

void report(const benchRun& run, const servers& s, int samples) {
  std::printf("\n== %s: %d samples per candidate, interleaved; CPUs %s ==\n", s.label.c_str(), samples,
              cpuList().c_str());
  std::printf("%-12s %10s %9s %9s %12s %7s\n", "candidate", "median µs", "p10 µs", "p90 µs", "ask() call µs",
              "errors");
  for (const auto& c : run.cands) {
    std::printf("%-12s %10.1f %9.1f %9.1f %12.1f %7d\n", c.name.c_str(), us(quantile(c.rtts, 0.5)),
                us(quantile(c.rtts, 0.1)), us(quantile(c.rtts, 0.9)), us(quantile(c.calls, 0.5)), c.errors);
    if (c.errors) std::printf("           last error: %s\n", c.lastError.c_str());
  }
  auto med = [&](std::string_view name) {
    const candidate* c = find(run, name);
    return c ? quantile(c->rtts, 0.5) : Nanos{-1};
  };
  for (std::string proto : {"UDP", "TCP"}) {
    Nanos a = med(proto), fb = med(proto + " floor/b"), fp = med(proto + " floor/p");
    if (a <= 0 || fb <= 0 || fp <= 0) continue;
    Nanos f = std::min(fb, fp);
    double ratio = static_cast<double>(a) / static_cast<double>(f);
    std::printf("%s ask / floor: %.3fx, floor %.1f µs (%s wait) (%s %.2fx)\n", proto.c_str(), ratio, us(f),
                f == fb ? "blocking" : "poll", ratio <= kFloorTarget ? "within" : "ABOVE", kFloorTarget);
  }
  const Nanos tcp = med("TCP");
  for (const char* p : {"DoT", "DoH", "DoQ"}) {
    Nanos m = med(p);
    if (m <= 0 || tcp <= 0) continue;
    std::printf("%s over TCP on an established connection: %+.1f µs\n", p, us(m - tcp));
  }
}

int benchOnce(const servers& s, int samples, bool detail) {
  auto q = newQuery(kQueryName, kTypeA, kFloorId);
  if (!q) {
    std::fprintf(stderr, "transport_bench: %s\n", q.error().text.c_str());
    return 1;
  }
  benchRun run;
  if (auto st = setUp(run, s, *q, detail); !st) {
    std::fprintf(stderr, "transport_bench: %s: %s\n", s.label.c_str(), st.error().text.c_str());
    return 1;
  }
  sample(run, kWarmupSamples, false);
  sample(run, samples, true);
  report(run, s, samples);
  for (auto& t : run.targets) t->c->close();
  return 0;
}

// Our own test servers: UDP, TCP and DoT from one process and listener set.
int benchOurs(int samples, bool detail) {
  // The reply is made once and only its ID changes, so the server's own work
  // stays small and equal for every candidate.
  auto tmpl = std::make_shared<Bytes>(testing::makeAnswer(*newQuery(kQueryName, kTypeA, 0), {.answers = {testing::recA("192.0.2.1")}}));
  testing::DnsServer plain({.ip = kBenchIP, .tls = true}, [tmpl](const testing::received& r) {
    testing::reaction out;
    Bytes b = *tmpl;
    b[0] = r.wire[0];
    b[1] = r.wire[1];
    out.raw = std::move(b);
    return out;
  });
  testing::DohServer doh(testing::DohAlpn::both, kBenchIP);
  testing::DoqServer doq({.addr = kDoqAddr});
  if (!doq.start()) {
    std::fprintf(stderr, "transport_bench: DoQ server: %s\n", doq.error().c_str());
    return 1;
  }
  servers s{"test servers (UDP/TCP/DoT one process, DoH and DoQ their own)", plain.udpAddr(), plain.tcpAddr(),
            plain.tlsAddr(), doh.url(kTlsHost), doh.addr(), kDoqAddr};
  return benchOnce(s, samples, detail);
}

// A real unbound serves UDP, TCP, DoT and DoH from one process (no DoQ).
int benchUnbound(int samples, bool detail) {
  testing::UnboundServer ub({.ip = kBenchIP});
  if (!ub.running()) {
    std::fprintf(stderr, "transport_bench: unbound did not start:\n%s\n", ub.logText().c_str());
    return 1;
  }
  servers s{"unbound (UDP/TCP/DoT/DoH one process)", ub.addr(), ub.addr(), ub.tlsAddr(), ub.dohUrl(kTlsHost),
            ub.httpsAddr(), ""};
  return benchOnce(s, samples, detail);
}

int usage() {
  std::fprintf(stderr, "usage: transport_bench [--samples N] [--unbound] [--detail]\n");
  return 2;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  int samples = kDefaultSamples;
  bool unbound = false, detail = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--samples" && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
      if (samples <= 0) return usage();
    } else if (a == "--unbound") {
      unbound = true;
    } else if (a == "--detail") {
      detail = true;
    } else {
      return usage();
    }
  }
  // The servers present certificates from the test CA.
  setenv("SSL_CERT_FILE", testing::caFile().c_str(), 1);
  int rc = benchOurs(samples, detail);
  if (rc == 0 && unbound) rc = benchUnbound(samples, detail);
  return rc;
}
