// DoH3 against its references, on one QUIC stack (quic-go) behind delay links.
//
// The quic-go DoH3 server (tests/support/doh3_go) and the quic-go DoQ server
// (tests/support/doq_go) both answer on their own, so the server's work is
// the same small reply. For links of 0, 5 and 20 ms, quiet and with every
// core busy, it samples, interleaved:
//  - handshakes: a minimal ngtcp2 client offering h3 (bench/ref_quic), timed
//    from its first send to the kernel's stamp of the datagram that completed
//    the handshake, beside the DoH3 client's connect() after prepare();
//    target: DoH3 within reference + 0.3 ms;
//  - round trips on one kept connection: the DoH3 client's exchange beside
//    the DoQ client's; target: DoH3 within DoQ + 50 us. The difference is
//    what HTTP/3 framing (HEADERS with QPACK, DATA frames) costs on the wire
//    and in the server.
// Every server and link listens on 127.0.78.0/24; nothing leaves the machine.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "busy.h"
#include "core/context.h"
#include "platform/net.h"
#include "ref_quic.h"
#include "support/delay_link.h"
#include "support/doh3_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "support/unbound_server.h"
#include "transport/doh3_client.h"
#include "transport/doq_client.h"
#include "transport/message.h"

namespace tovarix {
namespace {

constexpr char kServerIp[] = "127.0.78.100";
constexpr char kDoh3Link[] = "127.0.78.1:443";
constexpr char kDoqLink[] = "127.0.78.1:853";
constexpr char kHost[] = "dns.lab.test";
constexpr Nanos kLinks[] = {0, 5 * kMillisecond, 20 * kMillisecond};
constexpr int kDefaultHandshakes = 40;
constexpr int kDefaultQueries = 400;
constexpr Nanos kTimeout = 2 * kSecond;
constexpr auto kGoStart = std::chrono::milliseconds(300);  // the DoQ server's listener comes up asynchronously
// Targets.
constexpr Nanos kHsSlack = 300'000;
constexpr Nanos kRttSlack = 50'000;

double ms(Nanos n) { return static_cast<double>(n) / 1e6; }

Context ctx() { return Context::background().withTimeout(kTimeout); }

struct Series {
  std::vector<Nanos> v;
  int errors = 0;
  std::string last;
  void add(const Result<Nanos>& r) {
    if (r) {
      v.push_back(*r);
      return;
    }
    ++errors;
    last = r.error().text;
  }
  Nanos median() const { return quantile(v, 0.5); }
};

Result<Nanos> refHandshake() {
  auto h = refQuic(kDoh3Link, kHost, "h3", kTimeout);
  if (!h) return h.error();
  auto t = (*h)();
  if (!t) return t.error();
  if (t->kernel < 0) return Err("no kernel stamp");
  return t->kernel;
}

Result<Nanos> doh3Handshake(const std::string& url) {
  auto c = newDoH3(url, kDoh3Link, kHost);
  if (auto st = c->prepare(); !st) return st.error();
  auto hs = c->connect(ctx());
  if (!hs) return hs.error();
  return hs->total;
}

Result<Nanos> roundTrip(client& c, const Bytes& q) {
  auto r = c.exchange(ctx(), q);
  if (!r) return r.error();
  return r->rtt;
}

std::string verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

// One link under one load: both comparisons, printed as two rows.
bool benchLink(Nanos link, const std::string& doh3Addr, const std::string& doqAddr, const std::string& url,
               int handshakes, int queries) {
  testing::DelayLink wire(link);
  for (auto st : {wire.udp(kDoh3Link, doh3Addr), wire.udp(kDoqLink, doqAddr)})
    if (!st) {
      std::fprintf(stderr, "link: %s\n", st.error().text.c_str());
      return false;
    }
  wire.start();

  Series ref, ours;
  for (int i = 0; i < handshakes; ++i) {
    ref.add(refHandshake());
    ours.add(doh3Handshake(url));
  }
  auto doh3 = newDoH3(url, kDoh3Link, kHost);
  auto doq = newDoQ(kDoqLink, kHost);
  auto q = newQuery("www.lab.test", kTypeA, 0);
  Series h3Rtt, doqRtt;
  if (!q || !doh3->connect(ctx()) || !doq->connect(ctx())) return false;
  // The first query on each connection sets up what the later ones reuse.
  (void)doh3->exchange(ctx(), *q);
  (void)doq->exchange(ctx(), *q);
  for (int i = 0; i < queries; ++i) {
    h3Rtt.add(roundTrip(*doh3, *q));
    doqRtt.add(roundTrip(*doq, *q));
  }

  const bool hsOk = !ref.v.empty() && !ours.v.empty() && ours.median() <= ref.median() + kHsSlack;
  const bool rttOk = !h3Rtt.v.empty() && !doqRtt.v.empty() && h3Rtt.median() <= doqRtt.median() + kRttSlack;
  std::printf("%4.0f  handshake   reference %8.3f  doh3 %8.3f  diff %+7.3f  (n %zu/%zu)  %s\n", ms(link),
              ms(ref.median()), ms(ours.median()), ms(ours.median() - ref.median()), ref.v.size(), ours.v.size(),
              verdict(hsOk).c_str());
  std::printf("%4.0f  round trip  doq       %8.3f  doh3 %8.3f  diff %+7.3f  (n %zu/%zu)  %s\n", ms(link),
              ms(doqRtt.median()), ms(h3Rtt.median()), ms(h3Rtt.median() - doqRtt.median()), doqRtt.v.size(),
              h3Rtt.v.size(), verdict(rttOk).c_str());
  for (const Series* s : {&ref, &ours, &h3Rtt, &doqRtt})
    if (s->errors) std::printf("      %d errors, last: %s\n", s->errors, s->last.c_str());
  return hsOk && rttOk && ref.errors + ours.errors + h3Rtt.errors + doqRtt.errors == 0;
}

int usage() {
  std::fprintf(stderr, "usage: doh3_bench [--handshakes N] [--queries N] [--load quiet|busy|both]\n");
  return 2;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  int handshakes = kDefaultHandshakes, queries = kDefaultQueries;
  std::vector<std::string> loads = {"quiet", "busy"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--handshakes" && std::atoi(v.c_str()) > 0) handshakes = std::atoi(v.c_str());
    else if (a == "--queries" && std::atoi(v.c_str()) > 0) queries = std::atoi(v.c_str());
    else if (a == "--load" && v != "both") loads = {v};
    else if (a != "--load") return usage();
  }
  if (argc % 2 == 0) return usage();
  setenv("SSL_CERT_FILE", testing::caFile().c_str(), 1);
  startArrivalStamps();

  testing::Doh3Server doh3;
  if (!doh3.start({.ip = kServerIp})) {
    std::fprintf(stderr, "the quic-go HTTP/3 server was not built or did not start\n");
    return 1;
  }
  const std::string doqAddr = std::string(kServerIp) + ":" + std::to_string(testing::freePort(kServerIp));
  testing::GoDoqServer doq;
  if (!doq.start(doqAddr)) {
    std::fprintf(stderr, "the quic-go DoQ server was not built\n");
    return 1;
  }
  std::this_thread::sleep_for(kGoStart);
  const std::string url = std::string("https://") + kHost + "/dns-query";

  std::printf("doh3 benchmark: quic-go servers behind delay links; %d handshakes and %d round trips per link, "
              "medians in ms\n",
              handshakes, queries);
  std::printf("targets: DoH3 handshake within reference (kernel stamps) + %.1f ms; DoH3 round trip within DoQ + "
              "%.0f us\n",
              ms(kHsSlack), static_cast<double>(kRttSlack) / 1e3);
  // One pass first, not counted: cold caches and lazily made state.
  std::printf("\nwarm-up, not counted:\n");
  (void)benchLink(0, doh3.addr(), doqAddr, url, 3, 10);
  bool all = true;
  for (const auto& load : loads) {
    Busy busy(load == "busy");
    std::printf("\n== %s ==\nlink  what\n", load == "busy" ? "busy: one busy loop per core" : "quiet");
    for (Nanos link : kLinks) {
      // Fewer samples on long links keep the run to a few minutes.
      const int scale = link >= 20 * kMillisecond ? 4 : 1;
      all = benchLink(link, doh3.addr(), doqAddr, url, handshakes / scale, queries / scale) && all;
    }
  }
  std::printf("\n%s\n", all ? "all PASS" : "some FAIL");
  return all ? 0 : 1;
}
