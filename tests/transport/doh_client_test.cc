#include "transport/doh_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/build_settings.h"
#include "platform/net.h"
#include "support/doh_server.h"
#include "support/dns_answer.h"
#include "transport/message.h"

namespace tovarix {
namespace {

using namespace std::chrono_literals;
using testing::DohAlpn;
using testing::DohServer;

constexpr Nanos kSlowHandshake = 100 * kMillisecond;
// The server's pause starts at its accept, while the client still builds its
// ClientHello, work that no clock counts; on a slow (sanitized) build that
// takes milliseconds off the handshake the client sees.
constexpr Nanos kSlowHandshakeSeen = kSlowHandshake / 2;
constexpr Nanos kQueryTimeout = 5 * kSecond;

Bytes queryFor(const std::string& name, std::uint16_t id = 0x4242) {
  auto q = newQuery(name, kTypeA, id);
  EXPECT_TRUE(q) << q.error().text;
  return q ? *q : Bytes{};
}

Context withTimeout(Nanos ns = kQueryTimeout) { return Context::background().withTimeout(ns); }

const char* alpnName(DohAlpn a) {
  switch (a) {
    case DohAlpn::both: return "h2+http/1.1";
    case DohAlpn::h2Only: return "h2";
    case DohAlpn::http11Only: return "http/1.1";
    case DohAlpn::none: return "no ALPN";
  }
  return "?";
}

TEST(DohClient, AnswersOverHttp2AndHttp11WithOnlyTheDnsHeaders) {
  struct Case {
    DohAlpn alpn;
    std::string proto;
  };
  const Case cases[] = {
      {DohAlpn::both, "h2"},
      {DohAlpn::h2Only, "h2"},
      {DohAlpn::http11Only, "http/1.1"},
      {DohAlpn::none, "http/1.1"},
  };
  // The kernel starts stamping a moment after it is first asked to, as the
  // run does before its first exchange.
  constexpr auto kStampsOn = 20ms;
  startArrivalStamps();
  std::this_thread::sleep_for(kStampsOn);
  for (const auto& c : cases) {
    SCOPED_TRACE(alpnName(c.alpn));
    DohServer srv(c.alpn);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    auto hs = cl->connect(withTimeout());
    ASSERT_TRUE(hs) << hs.error().text;
    // TCP and TLS by step, on the kernel's stamps (the servers run on Linux).
    EXPECT_GE(hs->tcp, 0);
    EXPECT_GT(hs->tls, 0);
    EXPECT_EQ(hs->total, hs->tcp + hs->tls);
    EXPECT_EQ(hs->quic, -1);
    EXPECT_TRUE(hs->kernel) << "tcp " << hs->tcp << " tls " << hs->tls;

    Bytes q = queryFor("www.lab.test");
    auto r = cl->exchange(withTimeout(), q);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->reply, DohServer::answerFor(q));
    EXPECT_GT(r->rtt, 0);
    EXPECT_GE(r->wait, 0);
    auto parsed = parseReply(q, r->reply);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->addrs, std::vector<std::string>{"192.0.2.1"});

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The warm-up asks for the configured name with ID 0.
    auto warm = testing::readQuestion(reqs[0].body);
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->id, 0);
    EXPECT_EQ(warm->name, std::string(warmupName) + ".");
    EXPECT_EQ(warm->type, kTypeA);
    for (const auto& req : reqs) {
      EXPECT_EQ(req.proto, c.proto);
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.path, "/dns-query");
      EXPECT_EQ(req.header("content-type"), "application/dns-message");
      EXPECT_EQ(req.header("accept"), "application/dns-message");
      EXPECT_EQ(req.authority, "dns.test:" + std::to_string(srv.port()));
      std::vector<std::string> names;
      for (const auto& [k, v] : req.headers) names.push_back(k);
      std::sort(names.begin(), names.end());
      // HTTP/1.1 frames the body with Content-Length, HTTP/2 with its frames;
      // nothing else (no Accept-Encoding, no User-Agent, no Expect) goes out.
      const std::vector<std::string> want = c.proto == "h2"
                                                ? std::vector<std::string>{"accept", "content-type"}
                                                : std::vector<std::string>{"accept", "content-length", "content-type"};
      EXPECT_EQ(names, want);
    }
    EXPECT_EQ(reqs[1].body, q);
  }
}

TEST(DohClient, QueriesReuseTheWarmUpConnectionAndTheirRttHasNoSetUp) {
  for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
    SCOPED_TRACE(alpnName(alpn));
    DohServer srv(alpn);
    srv.setHandshakeDelay(std::chrono::milliseconds(kSlowHandshake / kMillisecond));
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    auto hs = cl->connect(withTimeout());
    ASSERT_TRUE(hs) << hs.error().text;
    EXPECT_GE(hs->total, kSlowHandshakeSeen);
    for (int i = 0; i < 3; ++i) {
      auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_LT(r->rtt, kSlowHandshake);
    }
    EXPECT_EQ(srv.handshakes(), 1);
    EXPECT_EQ(srv.connections(), 1);
  }
}

TEST(DohClient, ConnectAndCloseDropTheIdleConnection) {
  DohServer srv(DohAlpn::both);
  srv.setHandshakeDelay(std::chrono::milliseconds(kSlowHandshake / kMillisecond));
  auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
  ASSERT_TRUE(cl->connect(withTimeout()));
  // A second connect times a new connection instead of reusing the first.
  auto hs = cl->connect(withTimeout());
  ASSERT_TRUE(hs) << hs.error().text;
  EXPECT_GE(hs->total, kSlowHandshakeSeen);
  EXPECT_EQ(srv.handshakes(), 2);
  // After close the client still works, on a new connection.
  cl->close();
  auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_LT(r->rtt, kSlowHandshake);
  EXPECT_EQ(srv.handshakes(), 3);
}

TEST(DohClient, StatusOtherThan200IsAnError) {
  struct Case {
    DohAlpn alpn;
    int status;
    bool onConnect;
    std::string want;
  };
  const Case cases[] = {
      {DohAlpn::h2Only, 404, true, "HTTP 404"},
      {DohAlpn::http11Only, 404, true, "HTTP 404"},
      {DohAlpn::h2Only, 403, false, "HTTP 403"},
      {DohAlpn::http11Only, 403, false, "HTTP 403"},
      {DohAlpn::h2Only, 500, false, "HTTP 500"},
      {DohAlpn::http11Only, 500, false, "HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(alpnName(c.alpn)) + " " + c.want);
    DohServer srv(c.alpn);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    if (c.onConnect) {
      srv.setStatus(c.status);
      auto hs = cl->connect(withTimeout());
      ASSERT_FALSE(hs);
      EXPECT_EQ(hs.error().text, c.want);
      continue;
    }
    ASSERT_TRUE(cl->connect(withTimeout()));
    srv.setStatus(c.status);
    auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
    EXPECT_EQ(r.error().kind, ErrKind::other);
    // The status was the server's answer: the connection carries on.
    srv.setStatus(200);
    ASSERT_TRUE(cl->exchange(withTimeout(), queryFor("www.lab.test")));
    EXPECT_EQ(srv.handshakes(), 1);
  }
}

TEST(DohClient, BodyOverTheCapIsCutNotRefused) {
  constexpr std::size_t kCap = 65536;
  struct Case {
    DohAlpn alpn;
    std::size_t chunk;  // HTTP/1.1 chunked framing; 0: Content-Length
  };
  const Case cases[] = {{DohAlpn::h2Only, 0}, {DohAlpn::http11Only, 0}, {DohAlpn::http11Only, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(alpnName(c.alpn)) + " chunk " + std::to_string(c.chunk));
    DohServer srv(c.alpn);
    srv.setChunkSize(c.chunk);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    ASSERT_TRUE(cl->connect(withTimeout()));
    Bytes q = queryFor("big.lab.test");
    Bytes want = DohServer::answerFor(q);

    srv.setBodySize(kCap);  // exactly at the cap: whole
    auto whole = cl->exchange(withTimeout(), q);
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->reply.size(), kCap);

    srv.setBodySize(kCap + 4000);
    auto cut = cl->exchange(withTimeout(), q);
    ASSERT_TRUE(cut) << cut.error().text;
    ASSERT_EQ(cut->reply.size(), kCap);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), cut->reply.begin()));
    EXPECT_TRUE(parseReply(q, cut->reply));

    // The client stays usable after cutting a transfer short.
    srv.setBodySize(0);
    auto next = cl->exchange(withTimeout(), q);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(next->reply, want);
  }
}

TEST(DohClient, ResponseHeadersOverTheCapAreAnError) {
  constexpr std::size_t kHeadCap = 16384;
  for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
    SCOPED_TRACE(alpnName(alpn));
    DohServer srv(alpn);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    ASSERT_TRUE(cl->connect(withTimeout()));
    srv.setHeaderPad(kHeadCap / 2);
    auto under = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_TRUE(under) << under.error().text;

    srv.setHeaderPad(kHeadCap + 1000);
    auto over = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().text.find("headers over 16384 bytes"), std::string::npos) << over.error().text;

    srv.setHeaderPad(0);
    auto next = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_TRUE(next) << next.error().text;
  }
}

// HTTP/3 is on offer once any response's Alt-Svc named h3, over either
// HTTP version; another protocol or no header leaves it unoffered.
TEST(DohClient, AltSvcNamingH3OffersHttp3) {
  struct Case {
    DohAlpn alpn;
    const char* altSvc;
    bool want;
  };
  const Case cases[] = {
      {DohAlpn::h2Only, R"(h3=":443"; ma=86400, h3-29=":443")", true},
      {DohAlpn::http11Only, R"(h3=":443")", true},
      {DohAlpn::h2Only, R"(h2=":443")", false},
      {DohAlpn::http11Only, "clear", false},
      {DohAlpn::h2Only, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(alpnName(c.alpn)) + " " + c.altSvc);
    DohServer srv(c.alpn);
    srv.setAltSvc(c.altSvc);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    EXPECT_FALSE(cl->offersH3());
    auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(cl->offersH3(), c.want);
  }
}

TEST(DohClient, RequestTakesPathAndAuthorityFromTheUrl) {
  struct Case {
    std::string tail;  // what follows host:port in the URL
    std::string path;
  };
  const Case cases[] = {
      {"/dns-query", "/dns-query"},
      {"/dns-query?ct=1&x=%2F", "/dns-query?ct=1&x=%2F"},
      {"", "/"},
      {"?a=b", "/?a=b"},
      {"/q#frag", "/q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
      DohServer srv(alpn);
      const std::string authority = "DNS.test:" + std::to_string(srv.port());
      auto cl = newDoH("https://" + authority + c.tail, srv.addr(), "dns.test");
      auto hs = cl->connect(withTimeout());
      ASSERT_TRUE(hs) << hs.error().text;
      auto reqs = srv.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].path, c.path) << alpnName(alpn);
      EXPECT_EQ(reqs[0].authority, authority) << alpnName(alpn);
    }
  }
}

TEST(DohClient, BadUrlsFailBeforeAnythingIsSent) {
  DohServer srv;
  const std::string port = std::to_string(srv.port());
  const std::string cases[] = {"not a url", "http://dns.test:" + port + "/dns-query", "https:///dns-query",
                               "https://user@dns.test:" + port + "/dns-query", "https://dns.test:" + port + "/a b"};
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    auto cl = newDoH(url, srv.addr(), "dns.test");
    auto p = cl->prepare();
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().text.find("bad URL"), std::string::npos) << p.error().text;
    auto hs = cl->connect(withTimeout());
    ASSERT_FALSE(hs);
    auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("bad URL"), std::string::npos) << r.error().text;
  }
  EXPECT_EQ(srv.connections(), 0);
}

TEST(DohClient, DialsTheAddressAndNamesTheUrlHost) {
  struct Case {
    std::string ip;
    std::string urlHost;
  };
  // Nothing here resolves these names: the request can only reach the server
  // through the given address.
  const Case cases[] = {{"127.0.0.1", "other.lab.test"}, {"::1", "dns.test"}, {"127.0.0.7", "127.0.0.7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.urlHost);
    DohServer srv(DohAlpn::both, c.ip);
    auto cl = newDoH(srv.url(c.urlHost), srv.addr(), c.urlHost);
    auto r = cl->connect(withTimeout());
    ASSERT_TRUE(r) << r.error().text;
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // An IP literal is never sent as SNI.
    bool literal = c.urlHost == c.ip;
    EXPECT_EQ(reqs[0].sni, literal ? "" : c.urlHost);
    EXPECT_EQ(reqs[0].authority, c.urlHost + ":" + std::to_string(srv.port()));
  }
}

TEST(DohClient, CertificateIsCheckedAgainstTheUrlHost) {
  DohServer srv(DohAlpn::both);
  auto cl = newDoH(srv.url("resolver.example"), srv.addr(), "resolver.example");
  auto r = cl->connect(withTimeout());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  EXPECT_TRUE(srv.requests().empty());
}

TEST(DohClient, TransportFailuresKeepTheLibraryText) {
  // A port nothing listens on: take a free one from a server, then stop it.
  std::string addr;
  {
    DohServer gone;
    addr = gone.addr();
  }
  auto cl = newDoH("https://dns.test/dns-query", addr, "dns.test");
  auto r = cl->connect(withTimeout());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("refused"), std::string::npos) << r.error().text;

  auto bad = newDoH("not a url", addr, "dns.test");
  auto b = bad->exchange(withTimeout(), queryFor("www.lab.test"));
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().text.find("URL"), std::string::npos) << b.error().text;
}

TEST(DohClient, ServerClosingBetweenQueriesCostsANewConnectionSilently) {
  for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
    SCOPED_TRACE(alpnName(alpn));
    DohServer srv(alpn);
    srv.setCloseAfter(1);
    srv.setHandshakeDelay(std::chrono::milliseconds(kSlowHandshake / kMillisecond));
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    ASSERT_TRUE(cl->connect(withTimeout()));
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(50ms);  // let the close arrive while idle
      auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_LT(r->rtt, kSlowHandshake) << "set-up counted in the round trip";
    }
    EXPECT_EQ(srv.handshakes(), 3);
  }
}

TEST(DohClient, GoawayMovesTheNextQueryToANewConnection) {
  DohServer srv(DohAlpn::h2Only);
  srv.setGoawayAfter(1);
  srv.setHandshakeDelay(std::chrono::milliseconds(kSlowHandshake / kMillisecond));
  auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
  ASSERT_TRUE(cl->connect(withTimeout()));
  for (int i = 0; i < 2; ++i) {
    auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_LT(r->rtt, kSlowHandshake) << "set-up counted in the round trip";
  }
  EXPECT_EQ(srv.handshakes(), 3);
}

TEST(DohClient, StreamResetByTheServerIsAnError) {
  constexpr int kInternalError = 2;
  const std::string want = "doh: stream reset by the server (error code 2)";
  DohServer srv(DohAlpn::h2Only);
  auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
  ASSERT_TRUE(cl->connect(withTimeout()));
  srv.setResetCode(kInternalError);
  // A reset on the kept connection earns one try on a new one, whose reset
  // is the answer.
  auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, want);
  EXPECT_EQ(r.error().kind, ErrKind::other);
  // The connection was up: the HTTP exchange was reset, with nghttp2's name for the code.
  EXPECT_EQ(r.error().step, FailStep::http);
  EXPECT_EQ(r.error().fail, FailKind::reset);
  EXPECT_EQ(r.error().detail, "INTERNAL_ERROR");
  EXPECT_EQ(srv.requests().size(), 3u);
  EXPECT_EQ(srv.handshakes(), 2);

  auto hs = cl->connect(withTimeout());
  ASSERT_FALSE(hs);
  EXPECT_EQ(hs.error().text, want);
  EXPECT_EQ(srv.handshakes(), 3);
}

TEST(DohClient, DeadlineEndsAStalledHandshake) {
  for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
    SCOPED_TRACE(alpnName(alpn));
    DohServer srv(alpn);
    srv.setHandshakeDelay(3s);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    Nanos start = monoNow();
    auto hs = cl->connect(withTimeout(200 * kMillisecond));
    Nanos took = monoNow() - start;
    ASSERT_FALSE(hs);
    EXPECT_EQ(hs.error().kind, ErrKind::timeout) << hs.error().text;
    EXPECT_GE(took, 200 * kMillisecond);
    EXPECT_LT(took, 1 * kSecond);
  }
}

TEST(DohClient, DeadlineEndsASlowAnswerWithATimeout) {
  for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
    SCOPED_TRACE(alpnName(alpn));
    DohServer srv(alpn);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    ASSERT_TRUE(cl->connect(withTimeout()));
    srv.setDelay(3s);
    Nanos start = monoNow();
    auto r = cl->exchange(withTimeout(200 * kMillisecond), queryFor("www.lab.test"));
    Nanos took = monoNow() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrKind::timeout) << r.error().text;
    EXPECT_GE(took, 200 * kMillisecond);
    EXPECT_LT(took, 1 * kSecond);

    // An expired context fails at once, before anything is sent.
    auto again = cl->exchange(withTimeout(0), queryFor("www.lab.test"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrKind::timeout);
  }
}

TEST(DohClient, CancelEndsASlowAnswerAtOnce) {
  constexpr Nanos kCancelBound = 50 * kMillisecond;
  for (DohAlpn alpn : {DohAlpn::h2Only, DohAlpn::http11Only}) {
    SCOPED_TRACE(alpnName(alpn));
    DohServer srv(alpn);
    auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
    ASSERT_TRUE(cl->connect(withTimeout()));
    srv.setDelay(3s);
    Context ctx = Context::background().withCancel().withTimeout(kQueryTimeout);
    std::atomic<Nanos> cancelledAt{0};
    std::thread canceller([&] {
      std::this_thread::sleep_for(150ms);
      cancelledAt = monoNow();
      ctx.cancel();
    });
    auto r = cl->exchange(ctx, queryFor("www.lab.test"));
    Nanos returned = monoNow();
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrKind::canceled) << r.error().text;
    EXPECT_LT(returned - cancelledAt.load(), kCancelBound);
  }
}

TEST(DohClient, ProxyVariablesAreIgnored) {
  // Every proxy variable points at a loopback port where nothing listens.
  const char* vars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  std::string dead;
  {
    DohServer gone;
    dead = "http://" + gone.addr();
  }
  for (const char* v : vars) setenv(v, dead.c_str(), 1);
  DohServer srv(DohAlpn::both);
  auto cl = newDoH(srv.url(), srv.addr(), "dns.test");
  auto hs = cl->connect(withTimeout());
  auto r = cl->exchange(withTimeout(), queryFor("www.lab.test"));
  for (const char* v : vars) unsetenv(v);
  ASSERT_TRUE(hs) << hs.error().text;
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(srv.requests().size(), 2u);
}

}  // namespace
}  // namespace tovarix
