#include "transport/doq_client.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/doq_server.h"
#include "support/paths.h"

namespace tovarix {
namespace {

using std::chrono::milliseconds;
using testing::DoqServer;

constexpr char kHost[] = "dns.test";  // a name the test certificate carries

// Every test gets its own loopback address so that tests never share a port.
std::string addrFor(int n) { return "127.0.53." + std::to_string(n) + ":8853"; }

Bytes query(const std::string& name, std::uint16_t id = 0) {
  ldns_rdf* owner = ldns_dname_new_frm_str(name.c_str());
  ldns_pkt* p = ldns_pkt_query_new(owner, LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, LDNS_RD);
  ldns_pkt_set_id(p, id);
  std::uint8_t* wire = nullptr;
  std::size_t len = 0;
  EXPECT_EQ(ldns_pkt2wire(&wire, p, &len), LDNS_STATUS_OK);
  Bytes out(wire, wire + len);
  std::free(wire);
  ldns_pkt_free(p);
  return out;
}

// The first A address of the reply, or what went wrong.
std::string firstA(const Bytes& reply) {
  ldns_pkt* p = nullptr;
  if (ldns_wire2pkt(&p, reply.data(), reply.size()) != LDNS_STATUS_OK) return "undecodable";
  std::string out = "no A record";
  ldns_rr_list* answers = ldns_pkt_answer(p);
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) {
    ldns_rr* rr = ldns_rr_list_rr(answers, i);
    if (ldns_rr_get_type(rr) != LDNS_RR_TYPE_A) continue;
    char* s = ldns_rdf2str(ldns_rr_rdf(rr, 0));
    out = s;
    std::free(s);
    break;
  }
  ldns_pkt_free(p);
  return out;
}

Nanos elapsedSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

template <typename F>
bool eventually(F cond, milliseconds within = milliseconds(2000)) {
  auto end = Clock::now() + within;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return cond();
}

class DoQClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ctest sets this; a direct run of the test program needs it too.
    setenv("SSL_CERT_FILE", testing::caFile().c_str(), 0);
  }

  std::unique_ptr<DoqServer> serve(const std::string& addr, DoqServer::Options o = {}) {
    o.addr = addr;
    auto s = std::make_unique<DoqServer>(o);
    EXPECT_TRUE(s->start()) << s->error();
    return s;
  }

  Context ctx(Nanos timeout = 5 * kSecond) { return Context::background().withTimeout(timeout); }
};

TEST_F(DoQClient, ReusesOneConnectionForManyQueriesWithIdZero) {
  for (auto addr : {addrFor(1), std::string("[::1]:8853")}) {
    auto srv = serve(addr);
    auto c = newDoQ(addr, kHost);
    auto hs = c->connect(ctx());
    ASSERT_TRUE(hs) << addr << ": " << hs.error().text;
    EXPECT_GT(hs->total, 0);
    // Initial out to the server's flight in, on the kernel's stamps; the
    // smallest RTT sample is the distance.
    EXPECT_GT(hs->quic, 0) << addr;
    EXPECT_EQ(hs->total, hs->quic) << addr;
    EXPECT_EQ(hs->retry, -1) << addr;
    EXPECT_EQ(hs->tcp, -1) << addr;
    EXPECT_GT(c->pathRtt(), 0) << addr;
    EXPECT_TRUE(hs->kernel) << addr;
    for (int i = 0; i < 20; ++i) {
      auto r = c->exchange(ctx(), query("q" + std::to_string(i) + ".lab.test."));
      ASSERT_TRUE(r) << addr << " query " << i << ": " << r.error().text;
      EXPECT_GT(r->rtt, 0);
      EXPECT_GE(r->wait, 0);
      EXPECT_EQ(firstA(r->reply), "192.0.2.1");
      EXPECT_EQ(r->reply[0] | r->reply[1], 0) << "reply ID";
      EXPECT_GT(r->rtt, 0);
    }
    EXPECT_EQ(srv->handshakes(), 1) << addr;
    EXPECT_EQ(srv->queryIds(), std::vector<std::uint16_t>(20, 0)) << addr;
    EXPECT_EQ(srv->badFrames(), 0) << addr;
  }
}

TEST_F(DoQClient, LargeRepliesKeepFlowingPastTheFirstWindows) {
  // 24 replies of ~60 KB pass 1 MiB: flow control must be extended as data is read.
  auto srv = serve(addrFor(2), {.pad = 60000});
  auto c = newDoQ(addrFor(2), kHost);
  for (int i = 0; i < 24; ++i) {
    auto r = c->exchange(ctx(2 * kSecond), query("big.lab.test."));
    ASSERT_TRUE(r) << "query " << i << ": " << r.error().text;
    EXPECT_GT(r->reply.size(), 60000u);
  }
  EXPECT_EQ(srv->handshakes(), 1);
}

TEST_F(DoQClient, ConnectClosesThePreviousConnectionWithCodeZero) {
  auto srv = serve(addrFor(3));
  auto c = newDoQ(addrFor(3), kHost);
  ASSERT_TRUE(c->connect(ctx()));
  auto second = c->connect(ctx());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_GT(second->total, 0);
  // The server counts a handshake once the client's last flight reaches it.
  EXPECT_TRUE(eventually([&] { return srv->handshakes() == 2; })) << srv->handshakes();
  EXPECT_TRUE(eventually([&] { return srv->clientCloses().size() == 1; }));
  EXPECT_EQ(srv->clientCloses(), std::vector<std::uint64_t>{0});

  // close() also says goodbye with code 0, and the client stays usable.
  c->close();
  EXPECT_TRUE(eventually([&] { return srv->clientCloses().size() == 2; }));
  EXPECT_EQ(srv->clientCloses(), (std::vector<std::uint64_t>{0, 0}));
  auto r = c->exchange(ctx(), query("after.lab.test."));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(srv->handshakes(), 3);
}

TEST_F(DoQClient, ConnectionClosedByTheServerIsReplacedSilently) {
  struct Case {
    const char* name;
    int addr;
    DoqServer::Options opts;
    int closeAfter;
    void (*between)(DoqServer&);
  };
  const Case cases[] = {
      {"close after one reply", 4, {}, 1, [](DoqServer&) {}},
      {"close while idle", 5, {}, 0,
       [](DoqServer& s) {
         s.closeAll();
         std::this_thread::sleep_for(milliseconds(100));
       }},
      {"idle time-out", 6, {.idleTimeout = 200 * kMillisecond}, 0,
       [](DoqServer&) { std::this_thread::sleep_for(milliseconds(700)); }},
  };
  for (const auto& tc : cases) {
    auto srv = serve(addrFor(tc.addr), tc.opts);
    srv->closeAfter(tc.closeAfter);
    auto c = newDoQ(addrFor(tc.addr), kHost);
    ASSERT_TRUE(c->connect(ctx())) << tc.name;
    auto first = c->exchange(ctx(), query("one.lab.test."));
    ASSERT_TRUE(first) << tc.name << ": " << first.error().text;
    tc.between(*srv);
    auto second = c->exchange(ctx(), query("two.lab.test."));
    ASSERT_TRUE(second) << tc.name << ": " << second.error().text;
    EXPECT_EQ(firstA(second->reply), "192.0.2.1") << tc.name;
    EXPECT_EQ(srv->handshakes(), 2) << tc.name;
    EXPECT_EQ(srv->queries(), 2) << tc.name << ": the closed connection must not be tried first";
  }
}

TEST_F(DoQClient, StreamFailureIsRetriedOnceOnlyOnAReusedConnection) {
  struct Case {
    const char* name;
    int addr;
    bool connectFirst;
    int resets;
    bool ok;
    int handshakes;
  };
  const Case cases[] = {
      {"reused, one reset", 7, true, 1, true, 2},
      {"reused, reset twice", 8, true, 2, false, 2},
      {"just dialed, one reset", 9, false, 1, false, 1},
  };
  for (const auto& tc : cases) {
    auto srv = serve(addrFor(tc.addr));
    auto c = newDoQ(addrFor(tc.addr), kHost);
    if (tc.connectFirst) {
      ASSERT_TRUE(c->connect(ctx())) << tc.name;
    }
    srv->resetNext(tc.resets);
    auto r = c->exchange(ctx(), query("reset.lab.test."));
    EXPECT_EQ(r.has_value(), tc.ok) << tc.name;
    if (!r) {
      EXPECT_NE(r.error().text.find("reset"), std::string::npos) << tc.name << ": " << r.error().text;
      EXPECT_EQ(r.error().kind, ErrKind::other) << tc.name;
    }
    EXPECT_EQ(srv->handshakes(), tc.handshakes) << tc.name;
  }
}

TEST_F(DoQClient, TimeOutOnAReusedConnectionIsReportedAtOnce) {
  auto srv = serve(addrFor(10));
  auto c = newDoQ(addrFor(10), kHost);
  ASSERT_TRUE(c->connect(ctx()));
  srv->setMute(true);
  auto start = Clock::now();
  auto r = c->exchange(ctx(300 * kMillisecond), query("slow.lab.test."));
  Nanos took = elapsedSince(start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrKind::timeout) << r.error().text;
  EXPECT_GE(took, 295 * kMillisecond);
  EXPECT_LT(took, 400 * kMillisecond);
  EXPECT_EQ(srv->handshakes(), 1) << "no second attempt";
  EXPECT_EQ(srv->queries(), 1);

  // The connection survives the time-out and answers once the server does.
  srv->setMute(false);
  auto next = c->exchange(ctx(), query("fine.lab.test."));
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(srv->handshakes(), 1);
}

TEST_F(DoQClient, SilentServerTimesOutAtTheDeadline) {
  auto srv = serve(addrFor(11));
  srv->setSilent(true);
  auto c = newDoQ(addrFor(11), kHost);
  for (bool viaExchange : {false, true}) {
    auto start = Clock::now();
    auto context = ctx(300 * kMillisecond);
    Error err = viaExchange ? c->exchange(context, query("x.lab.test.")).error() : c->connect(context).error();
    Nanos took = elapsedSince(start);
    EXPECT_EQ(err.kind, ErrKind::timeout) << err.text;
    EXPECT_GE(took, 295 * kMillisecond) << viaExchange;
    EXPECT_LT(took, 350 * kMillisecond) << viaExchange;
  }
}

TEST_F(DoQClient, CancelEndsAWaitWithin50ms) {
  struct Case {
    const char* name;
    int addr;
    bool silent;  // silent: cancel during the handshake; else during the query
  };
  for (const Case& tc : {Case{"handshake", 12, true}, Case{"query", 13, false}}) {
    auto srv = serve(addrFor(tc.addr));
    auto c = newDoQ(addrFor(tc.addr), kHost);
    if (!tc.silent) {
      ASSERT_TRUE(c->connect(ctx())) << tc.name;
      srv->setMute(true);
    } else {
      srv->setSilent(true);
    }
    auto context = ctx(10 * kSecond).withCancel();
    auto fut = std::async(std::launch::async, [&] {
      auto r = c->exchange(context, query("wait.lab.test."));
      return std::pair{r ? Error{} : r.error(), Clock::now()};
    });
    std::this_thread::sleep_for(milliseconds(100));
    auto cancelAt = Clock::now();
    context.cancel();
    auto [err, doneAt] = fut.get();
    EXPECT_EQ(err.kind, ErrKind::canceled) << tc.name << ": " << err.text;
    EXPECT_LT(doneAt - cancelAt, milliseconds(50)) << tc.name;
  }
}

TEST_F(DoQClient, ConnectFailuresAreReported) {
  struct Case {
    const char* name;
    int addr;
    bool server;
    const char* host;
    const char* want;
  };
  const Case cases[] = {
      {"name mismatch", 14, true, "wrong.example", "certificate"},
      {"nothing listening", 15, false, kHost, "refused"},
  };
  for (const auto& tc : cases) {
    std::unique_ptr<DoqServer> srv;
    if (tc.server) srv = serve(addrFor(tc.addr));
    auto c = newDoQ(addrFor(tc.addr), tc.host);
    auto r = c->connect(ctx(2 * kSecond));
    ASSERT_FALSE(r) << tc.name;
    EXPECT_NE(r.error().text.find(tc.want), std::string::npos) << tc.name << ": " << r.error().text;
    EXPECT_EQ(r.error().kind, ErrKind::other) << tc.name;
  }
}

TEST_F(DoQClient, WaitsForTheServerToAllowMoreStreams) {
  auto srv = serve(addrFor(16), {.maxStreams = 1});
  auto c = newDoQ(addrFor(16), kHost);
  ASSERT_TRUE(c->connect(ctx()));
  for (int i = 0; i < 10; ++i) {
    auto r = c->exchange(ctx(2 * kSecond), query("s.lab.test."));
    ASSERT_TRUE(r) << "query " << i << ": " << r.error().text;
  }
  EXPECT_EQ(srv->handshakes(), 1);
}

TEST_F(DoQClient, AnswersThroughQuicGo) {
  if (testing::GoDoqServer::program().empty()) GTEST_SKIP() << "the quic-go server was not built (Go missing)";
  const std::string addr = addrFor(17);
  testing::GoDoqServer go;
  ASSERT_TRUE(go.start(addr));
  auto c = newDoQ(addr, kHost);
  // The server needs a moment to start listening.
  ASSERT_TRUE(eventually([&] { return c->connect(ctx(500 * kMillisecond)).has_value(); }, milliseconds(10000)));
  for (int i = 0; i < 10; ++i) {
    auto r = c->exchange(ctx(), query("go" + std::to_string(i) + ".lab.test."));
    ASSERT_TRUE(r) << "query " << i << ": " << r.error().text;
    EXPECT_EQ(firstA(r->reply), "192.0.2.1");
    EXPECT_EQ(r->reply[0] | r->reply[1], 0);
  }
  auto again = c->connect(ctx());
  ASSERT_TRUE(again) << again.error().text;
  auto r = c->exchange(ctx(), query("last.lab.test."));
  ASSERT_TRUE(r) << r.error().text;
}

// A server that asks for a Retry costs a round trip of its own, reported as
// its own step beside the handshake proper.
TEST_F(DoQClient, RetryIsAStepOfItsOwn) {
  if (testing::GoDoqServer::program().empty()) GTEST_SKIP() << "the quic-go server was not built (Go missing)";
  const std::string addr = addrFor(18);
  testing::GoDoqServer go;
  ASSERT_TRUE(go.start(addr, true));
  auto c = newDoQ(addr, kHost);
  Result<Handshake> hs = Err("not tried");
  ASSERT_TRUE(eventually([&] { return (hs = c->connect(ctx(500 * kMillisecond))).has_value(); }, milliseconds(10000)));
  EXPECT_GT(hs->retry, 0);
  EXPECT_GT(hs->quic, 0);
  EXPECT_EQ(hs->total, hs->retry + hs->quic);
  EXPECT_TRUE(hs->kernel);
  auto r = c->exchange(ctx(), query("after-retry.lab.test."));
  ASSERT_TRUE(r) << r.error().text;
}

}  // namespace
}  // namespace tovarix
