#include "transport/doh3_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/net.h"
#include "support/doh3_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "support/unbound_server.h"
#include "transport/message.h"

namespace tovarix {
namespace {

using testing::Doh3Mode;
using testing::Doh3Server;

constexpr char kHost[] = "dns.test";  // a name the test certificate carries
constexpr Nanos kLong = 5 * kSecond;

Context ctx(Nanos d = kLong) { return Context::background().withTimeout(d); }

Bytes queryFor(const std::string& name) {
  auto q = newQuery(name, kTypeA, 0);
  EXPECT_TRUE(q) << q.error().text;
  return q ? *q : Bytes{};
}

class DoH3Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ctest sets this; a direct run of the test program needs it too.
    setenv("SSL_CERT_FILE", testing::caFile().c_str(), 0);
  }
  void SetUp() override {
    if (Doh3Server::program().empty()) GTEST_SKIP() << "the quic-go HTTP/3 server was not built (Go missing)";
  }
};

// A real resolver behind quic-go's HTTP/3: the reply is unbound's, the
// handshake is timed on kernel stamps, and one connection carries them all.
TEST_F(DoH3Client, AnswersThroughHttp3OnOneConnection) {
  testing::UnboundServer unbound;
  ASSERT_TRUE(unbound.running()) << unbound.logText();
  Doh3Server srv;
  ASSERT_TRUE(srv.start({.upstream = unbound.addr()}));
  startArrivalStamps();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // stamps start a moment later

  auto c = newDoH3(srv.url(), srv.addr(), kHost);
  ASSERT_TRUE(c->prepare());
  auto hs = c->connect(ctx());
  ASSERT_TRUE(hs) << hs.error().text;
  EXPECT_GT(hs->quic, 0);
  EXPECT_EQ(hs->total, hs->quic);
  EXPECT_EQ(hs->tcp, -1);
  EXPECT_GT(c->pathRtt(), 0);
  EXPECT_TRUE(hs->kernel);

  for (const char* name : {"two.lab.test", "www.lab.test", "nothing.lab.test", "two.lab.test"}) {
    SCOPED_TRACE(name);
    Bytes q = queryFor(name);
    auto r = c->exchange(ctx(), q);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_GT(r->rtt, 0);
    EXPECT_GE(r->wait, 0);  // kernel-stamped
    auto m = parseReply(q, r->reply);
    ASSERT_TRUE(m) << m.error().text;
    if (std::string(name) == "nothing.lab.test") {
      EXPECT_EQ(m->rcode, kRcodeNXDomain);
    } else {
      EXPECT_EQ(m->rcode, kRcodeNoError);
      EXPECT_FALSE(m->addrs.empty());
    }
  }
  EXPECT_EQ(srv.connections(), 1);
  // After close the next query opens a connection of its own.
  c->close();
  auto again = c->exchange(ctx(), queryFor("www.lab.test"));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(srv.connections(), 2);
}

// Every way a server can fail a query ends in an error with its step and
// kind, within the deadline, and never hangs.
TEST_F(DoH3Client, FailuresCarryStepAndKind) {
  struct Case {
    const char* what;
    Doh3Mode mode;
    int status;
    const char* host;  // the name the certificate is checked against
    FailStep step;
    FailKind kind;
    const char* text;  // part of the error text
  };
  const Case cases[] = {
      {"other ALPN", Doh3Mode::alpn, 0, kHost, FailStep::tls, FailKind::alpn, "alert 120"},
      {"403", Doh3Mode::status, 403, kHost, FailStep::http, FailKind::httpStatus, "HTTP 403"},
      {"500", Doh3Mode::status, 500, kHost, FailStep::http, FailKind::httpStatus, "HTTP 500"},
      {"stream reset", Doh3Mode::reset, 0, kHost, FailStep::http, FailKind::reset, "stream reset by the server"},
      {"GOAWAY", Doh3Mode::goaway, 0, kHost, FailStep::http, FailKind::closed, "GOAWAY"},
      {"connection close", Doh3Mode::close, 0, kHost, FailStep::http, FailKind::quicError,
       "connection closed by the server (application error 258: closed on purpose)"},
      {"huge headers", Doh3Mode::bighead, 0, kHost, FailStep::http, FailKind::other, "doh3"},
      {"silence", Doh3Mode::silent, 0, kHost, FailStep::http, FailKind::timedOut, "timeout"},
      {"wrong name", Doh3Mode::normal, 0, "other.invalid", FailStep::tls, FailKind::certName, "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Doh3Server srv;
    ASSERT_TRUE(srv.start({.mode = c.mode, .status = c.status}));
    auto cl = newDoH3(srv.url(c.host), srv.addr(), c.host);
    const auto t0 = Clock::now();
    Result<Exchanged> r = Err("not tried");
    if (auto hs = cl->connect(ctx(2 * kSecond)); !hs)
      r = hs.error();
    else
      r = cl->exchange(ctx(2 * kSecond), queryFor("www.lab.test"));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2500));
    ASSERT_FALSE(r);
    EXPECT_EQ(failStepId(r.error().step), failStepId(c.step)) << r.error().text;
    EXPECT_EQ(failKindId(r.error().fail), failKindId(c.kind)) << r.error().text;
    EXPECT_NE(r.error().text.find(c.text), std::string::npos) << r.error().text;
  }
}

// A server that drops every packet: the Initial goes unanswered until the
// deadline.
TEST_F(DoH3Client, UnansweredInitialIsAConnectTimeout) {
  const std::string addr = "127.0.0.1:" + std::to_string(testing::freePort("127.0.0.1"));
  testing::DoqServer quiet({.addr = addr});
  ASSERT_TRUE(quiet.start()) << quiet.error();
  quiet.setSilent(true);
  auto c = newDoH3("https://dns.test/dns-query", addr, kHost);
  const auto t0 = Clock::now();
  auto r = c->exchange(ctx(300 * kMillisecond), queryFor("www.lab.test"));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(800));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, FailStep::connect) << r.error().text;
  EXPECT_EQ(r.error().fail, FailKind::timedOut) << r.error().text;
}

// A cancel ends a query the server sits on at once, without a step or kind:
// it is no failure of the server.
TEST_F(DoH3Client, CancelEndsAnUnansweredQueryAtOnce) {
  Doh3Server srv;
  ASSERT_TRUE(srv.start({.mode = Doh3Mode::silent}));
  auto c = newDoH3(srv.url(), srv.addr(), kHost);
  ASSERT_TRUE(c->connect(ctx()));
  auto context = ctx(10 * kSecond).withCancel();
  auto fut = std::async(std::launch::async, [&] {
    auto r = c->exchange(context, queryFor("wait.lab.test"));
    return std::pair{r ? Error{} : r.error(), Clock::now()};
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto cancelAt = Clock::now();
  context.cancel();
  auto [err, doneAt] = fut.get();
  EXPECT_EQ(err.kind, ErrKind::canceled) << err.text;
  EXPECT_EQ(err.step, FailStep::none) << err.text;
  EXPECT_LT(doneAt - cancelAt, std::chrono::milliseconds(50));
}

// A body over 64 KiB is cut at the cap, like DoH's, and the client goes on
// with a fresh connection.
TEST_F(DoH3Client, BodyOverTheCapIsCut) {
  Doh3Server srv;
  ASSERT_TRUE(srv.start({.mode = Doh3Mode::bigbody}));
  auto c = newDoH3(srv.url(), srv.addr(), kHost);
  Bytes q = queryFor("big.lab.test");
  for (int i = 0; i < 2; ++i) {
    auto r = c->exchange(ctx(2 * kSecond), q);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->reply.size(), 65536u);
    EXPECT_TRUE(parseReply(q, r->reply));
  }
  EXPECT_EQ(srv.connections(), 2);  // a cut response ends its connection
}

// A server that closes the connection after each response costs a fresh
// connection on the next query, not an error.
TEST_F(DoH3Client, ReconnectsWhenTheServerClosedTheConnection) {
  Doh3Server srv;
  ASSERT_TRUE(srv.start({.mode = Doh3Mode::closeAfter}));
  auto c = newDoH3(srv.url(), srv.addr(), kHost);
  ASSERT_TRUE(c->connect(ctx()));
  for (int i = 0; i < 3; ++i) {
    auto r = c->exchange(ctx(), queryFor("www.lab.test"));
    ASSERT_TRUE(r) << "query " << i << ": " << r.error().text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close arrives
  }
  EXPECT_EQ(srv.connections(), 3);
}

}  // namespace
}  // namespace tovarix
