// The one HTTPS getter against the loopback HTTPS test server.
#include "core/https_get.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/text.h"
#include "support/https_server.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsServer;
using namespace std::chrono_literals;

constexpr std::size_t kCap = 1000;

std::unique_ptr<HttpsServer> serve(testing::HttpHandler h) {
  auto s = HttpsServer::start("127.0.0.1", 0, std::move(h));
  EXPECT_TRUE(s) << s.error().text;
  return s ? std::move(*s) : nullptr;
}

std::string base(const HttpsServer& s) { return strf("https://127.0.0.1:%d", s.port()); }

TEST(HttpsGet, AnswersAndTheBodyCap) {
  struct Case {
    const char* what;
    HttpReply reply;
    bool follow;
    std::string wantErr;   // a part of the error; "" for an answer
    long wantStatus;
    std::size_t wantBody;  // bytes of body
    bool wantBodyErr;
  };
  const Case cases[] = {
      {"small body", {.body = "hello"}, false, "", 200, 5, false},
      {"exactly the cap", {.body = std::string(kCap, 'x')}, false, "", 200, kCap, false},
      {"one byte over the cap", {.body = std::string(kCap + 1, 'x')}, false, "over the cap", 0, 0, false},
      {"far over the cap", {.body = "x", .padding = std::uint64_t{1} << 30}, false, "over the cap", 0, 0, false},
      {"an error page over the cap is no cap error", {.status = 404, .body = std::string(2 * kCap, 'x')}, false, "",
       404, 0, false},
      {"cut off halfway", {.body = std::string(kCap / 2, 'x'), .padding = kCap / 2, .cutAt = kCap / 2}, false, "", 200,
       kCap / 2, true},
      {"redirect followed", {.status = 302, .headers = {{"Location", "/to"}}}, true, "", 200, 2, false},
      {"redirect not followed", {.status = 302, .headers = {{"Location", "/to"}}}, false, "", 302, 0, false},
      {"redirect to http", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/"}}}, true, "http", 0, 0,
       false},
  };
  for (const auto& c : cases) {
    auto srv = serve([&c](const HttpRequest& r) { return r.target == "/to" ? HttpReply{.body = "to"} : c.reply; });
    ASSERT_TRUE(srv) << c.what;
    auto got = httpsGet(Context::background().withTimeout(10 * kSecond),
                        {.url = base(*srv) + "/from", .bodyCap = kCap, .overCapText = "over the cap", .follow = c.follow});
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_NE(got.error().text.find(c.wantErr), std::string::npos) << c.what << ": " << got.error().text;
      srv->stop();
      EXPECT_LT(srv->bodyBytesSent(), std::uint64_t{64} << 20) << c.what << ": read on past the cap";
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().text;
    EXPECT_EQ(got->status, c.wantStatus) << c.what;
    EXPECT_EQ(got->body.size(), c.wantBody) << c.what;
    EXPECT_EQ(got->bodyErr.has_value(), c.wantBodyErr) << c.what;
  }
}

TEST(HttpsGet, SendsOneUserAgentAndTheHeadersAsked) {
  auto srv = serve([](const HttpRequest&) { return HttpReply{.body = "ok"}; });
  ASSERT_TRUE(srv);
  auto got = httpsGet(Context::background().withTimeout(10 * kSecond),
                      {.url = base(*srv) + "/", .bodyCap = kCap, .headers = {"Referer: https://a.example/"}});
  ASSERT_TRUE(got) << got.error().text;
  auto reqs = srv->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), userAgent());
  EXPECT_EQ(reqs[0].header("Referer"), "https://a.example/");
  EXPECT_FALSE(reqs[0].hasHeader("Accept"));
}

TEST(HttpsGet, RefusesACertificateForAnotherName) {
  auto srv = serve([](const HttpRequest&) { return HttpReply{.body = "ok"}; });
  ASSERT_TRUE(srv);
  const std::string host = "elsewhere.example";
  auto got = httpsGet(Context::background().withTimeout(10 * kSecond),
                      {.url = strf("https://%s:%d/", host.c_str(), srv->port()),
                       .bodyCap = kCap,
                       .connectTo = {strf("%s:%d:127.0.0.1:%d", host.c_str(), srv->port(), srv->port())}});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("certificate"), std::string::npos) << got.error().text;
  EXPECT_TRUE(srv->requests().empty());
}

TEST(HttpsGet, ACancelEndsATrickleAtOnce) {
  // A piece every 5 s: without the cancel this would take minutes.
  auto srv = serve([](const HttpRequest&) { return HttpReply{.body = "x", .padding = 1 << 20, .trickle = 5s}; });
  ASSERT_TRUE(srv);
  const Context ctx = Context::background().withCancel();
  std::atomic<bool> arrived{false};
  Clock::time_point cancelledAt;
  std::thread canceller([&] {
    // Mid-transfer: once the first bytes are in.
    for (int i = 0; i < 500 && !arrived; ++i) std::this_thread::sleep_for(10ms);
    cancelledAt = Clock::now();
    ctx.cancel();
  });
  auto got = httpsGet(ctx, {.url = base(*srv) + "/", .bodyCap = 2 << 20, .progress = [&](std::int64_t n, std::int64_t) {
                              if (n > 0) arrived = true;
                            }});
  const auto ended = Clock::now();
  canceller.join();
  EXPECT_TRUE(arrived);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrKind::canceled) << got.error().text;
  EXPECT_LT(ended - cancelledAt, 2s) << "the cancel did not end the wait for the next piece";
}

TEST(HttpsGet, ProgressCountsTheBodyOfTheWhole) {
  constexpr std::uint64_t kSize = 4 << 20;
  auto srv = serve([](const HttpRequest&) { return HttpReply{.body = "x", .padding = kSize - 1}; });
  ASSERT_TRUE(srv);
  std::int64_t lastGot = 0, lastTotal = 0;
  auto got = httpsGet(Context::background().withTimeout(10 * kSecond),
                      {.url = base(*srv) + "/", .bodyCap = kSize, .progress = [&](std::int64_t n, std::int64_t total) {
                         EXPECT_GE(n, lastGot);
                         lastGot = n;
                         lastTotal = total;
                       }});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(lastGot, static_cast<std::int64_t>(kSize));
  EXPECT_EQ(lastTotal, static_cast<std::int64_t>(kSize));
}

}  // namespace
}  // namespace tovarix
