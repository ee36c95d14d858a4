// A whole run through a 20 ms link: the engine's medians and handshake steps
// show the link's round trip. Bounds are wide enough for a loaded two-core
// machine running sanitizer builds; the benchmark (bench/wire_bench.cc)
// holds the figures to their tight targets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/run.h"
#include "bench/stats.h"
#include "support/delay_link.h"
#include "support/doq_server.h"
#include "support/unbound_server.h"

namespace tovarix {
namespace {

constexpr Nanos kLink = 20 * kMillisecond;
constexpr int kResolvers = 2;
constexpr const char* kNet = "127.0.78.";
constexpr const char* kServerIp = "127.0.78.100";
constexpr const char* kDoqAddr = "127.0.78.100:8853";
constexpr const char* kHost = "dns.lab.test";

std::string ipOf(int i) { return std::string(kNet) + std::to_string(i + 1); }

std::string listJson() {
  nlohmann::json rs = nlohmann::json::array();
  for (int i = 0; i < kResolvers; ++i)
    rs.push_back({{"id", std::string("r").append(std::to_string(i + 1))},
                  {"name", "R"},
                  {"group", "global"},
                  {"udp", {ipOf(i)}},
                  {"dot", {{"host", kHost}, {"ips", {ipOf(i)}}}},
                  {"doh", {{"url", std::string("https://") + kHost + "/dns-query"}, {"ips", {ipOf(i)}}}},
                  {"doq", {{"host", kHost}, {"ips", {ipOf(i)}}}}});
  return nlohmann::json{{"version", 1},
                        {"names", {"www.lab.test", "two.lab.test"}},
                        {"nxzone", "nx.lab.test"},
                        {"checks", {{"dnssec_bad", "www.bogus.lab.test"}, {"dnssec_good", "www.signed.lab.test"},
                                    {"ecs", "ecs.lab.test"}}},
                        {"resolvers", rs}}
      .dump();
}

// A handshake step and where it must lie through the link. TCP ends at the
// link, so its connect is local; TLS 1.3 and QUIC take one round trip, and
// HTTP/2 sends its first request without waiting for one.
struct StepWant {
  Proto proto;
  const char* step;
  Nanos Handshake::*field;
  Nanos lo, hi;
};
constexpr StepWant kSteps[] = {
    {Proto::udp, "total", &Handshake::total, 0, 0},
    {Proto::dot, "tcp", &Handshake::tcp, 0, 5 * kMillisecond},
    {Proto::dot, "tls", &Handshake::tls, 19 * kMillisecond, 60 * kMillisecond},
    {Proto::doh, "tcp", &Handshake::tcp, 0, 5 * kMillisecond},
    {Proto::doh, "tls", &Handshake::tls, 19 * kMillisecond, 60 * kMillisecond},
    {Proto::doq, "quic", &Handshake::quic, 19 * kMillisecond, 60 * kMillisecond},
};
constexpr Nanos kMedianLo = 19 * kMillisecond, kMedianHi = 40 * kMillisecond;

TEST(WireLink, RunThroughA20msLinkShowsTheLinkInMediansAndHandshakeSteps) {
  testing::UnboundServer unbound({.ip = kServerIp});
  ASSERT_TRUE(unbound.running());
  testing::DoqServer doq({.addr = kDoqAddr});
  ASSERT_TRUE(doq.start()) << doq.error();
  testing::DelayLink link(kLink);
  for (int i = 0; i < kResolvers; ++i) {
    for (auto st : {link.udp(ipOf(i) + ":53", unbound.addr()), link.tcp(ipOf(i) + ":853", unbound.tlsAddr()),
                    link.tcp(ipOf(i) + ":443", unbound.httpsAddr()), link.udp(ipOf(i) + ":853", kDoqAddr)})
      ASSERT_TRUE(st) << st.error().text;
  }
  link.start();

  auto lst = parseList(listJson());
  ASSERT_TRUE(lst) << lst.error().text;
  runOpts o;
  o.protos = {Proto::udp, Proto::dot, Proto::doh, Proto::doq};
  o.rounds = 4;
  o.timeout = 2 * kSecond;
  auto res = run(Context::background(), **lst, {}, nullptr, o);

  ASSERT_EQ(res->targets.size(), static_cast<std::size_t>(kResolvers) * o.protos.size());
  for (const auto& t : res->targets) {
    SCOPED_TRACE(t->r->ID + "/" + std::string(protoId(t->proto)));
    ASSERT_TRUE(t->up) << t->err;
    const Handshake& h = t->hsParts;
    EXPECT_EQ(h.total, std::max<Nanos>(h.tcp, 0) + std::max<Nanos>(h.tls, 0) + std::max<Nanos>(h.quic, 0) +
                           std::max<Nanos>(h.retry, 0))
        << "the steps add up to the handshake";
    const Nanos med = median(*t);
    EXPECT_GE(med, kMedianLo);
    EXPECT_LE(med, kMedianHi);
    for (const auto& w : kSteps) {
      if (t->proto != w.proto) continue;
      const Nanos got = t->hsParts.*(w.field);
      EXPECT_GE(got, w.lo) << w.step;
      EXPECT_LE(got, w.hi) << w.step;
    }
  }
}

}  // namespace
}  // namespace tovarix
