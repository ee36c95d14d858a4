/*
 * Runs loadList against a local HTTPS server on the address in listHost and checks which list
 * comes back. A good reply yields the served list labelled with that host; the bad replies, and
 * the lack of a server, yield the built-in copy with no error. Each test starts its server through
 * serve, calls loadList with an empty path, then checks label and first resolver ID, mostly
 * through expectBuiltin for fallbacks. All servers share one port, so each is owned by a
 * unique_ptr that ends with its test or loop pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/build_settings.h"
#include "core/https_get.h"
#include "core/text.h"
#include "roster/list.h"
#include "support/https_server.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsServer;
using namespace std::chrono_literals;

// 1,048,576 bytes. Must equal the loader's own limit: the tests below expect a body of this size
// to pass and a longer one to be refused.
constexpr std::size_t kCap = 1 << 20;

// The first ID is "served" while the built-in copy starts with "lab", so that ID tells which list
// was loaded.
const std::string kServed = R"({"version": 1, "names": ["served.example"], "nxzone": "nx.example",
                                "resolvers": [{"id": "served", "udp": ["192.0.2.1"]}]})";

// The test build's list server address, split from listHost ("127.0.0.1:18443").
std::pair<std::string, int> listServerAddr() {
  std::string host(listHost);
  auto colon = host.rfind(':');
  return {host.substr(0, colon), std::atoi(host.c_str() + colon + 1)};
}

std::unique_ptr<HttpsServer> serve(testing::HttpHandler h) {
  auto [addr, port] = listServerAddr();
  auto s = HttpsServer::start(addr, port, std::move(h));
  // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value. On
  // failure the caller gets null and has to assert on it before going on.
  EXPECT_TRUE(s) << s.error().text;
  return s ? std::move(*s) : nullptr;
}
std::unique_ptr<HttpsServer> serve(HttpReply r) {
  return serve([r](const HttpRequest&) { return r; });
}

// A valid list followed by spaces up to exactly n bytes.
std::string paddedList(std::size_t n) {
  // Whitespace after a JSON document is legal, so padding keeps it valid. n must not be below the
  // length of kServed, or resize would cut the JSON.
  std::string s = kServed;
  s.resize(n, ' ');
  return s;
}

// Falling back is no error: err stays empty and a list is present. A failed ASSERT here leaves
// only this helper, not the calling test.
void expectBuiltin(const loadedList& got, const char* what) {
  EXPECT_FALSE(got.err) << what;
  ASSERT_TRUE(got.lst) << what;
  EXPECT_EQ(got.label, "built-in") << what;
  EXPECT_EQ(got.lst->Resolvers.at(0).ID, "lab") << what;
}

TEST(ListServer, ServesTheListWithOnlyOurUserAgent) {
  auto srv = serve(HttpReply{.body = kServed});
  ASSERT_TRUE(srv);
  auto got = loadList("", false);
  ASSERT_FALSE(got.err);
  ASSERT_TRUE(got.lst);
  EXPECT_EQ(got.label, std::string(listHost));
  EXPECT_EQ(got.lst->Resolvers.at(0).ID, "served");

  auto reqs = srv->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/resolvers.json");
  EXPECT_EQ(reqs[0].header("User-Agent"), userAgent());
  std::set<std::string> names;
  // Header names are case-insensitive, so they are lowered first. Comparing the whole set makes
  // any additional header fail the test.
  for (const auto& [k, v] : reqs[0].headers) names.insert(lowerASCII(k));
  EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent"}));
}

TEST(ListServer, FollowsARedirect) {
  auto srv = serve([](const HttpRequest& r) {
    if (r.target == "/resolvers.json") return HttpReply{.status = 302, .headers = {{"Location", "/v1/list.json"}}};
    if (r.target == "/v1/list.json") return HttpReply{.body = kServed};
    return HttpReply{.status = 404};
  });
  ASSERT_TRUE(srv);
  auto got = loadList("", false);
  ASSERT_TRUE(got.lst);
  EXPECT_EQ(got.label, std::string(listHost));
  // One request for the original target and one for the redirect; the label still names listHost,
  // not the final path.
  EXPECT_EQ(srv->requests().size(), 2u);
}

TEST(ListServer, TakesABodyOfExactlyTheCap) {
  auto srv = serve(HttpReply{.body = paddedList(kCap)});
  ASSERT_TRUE(srv);
  auto got = loadList("", false);
  ASSERT_TRUE(got.lst);
  EXPECT_EQ(got.label, std::string(listHost));
}

TEST(ListServer, StopsReadingAtTheCap) {
  // The first MiB would be a whole document, but a body past the cap is no list.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 30;
  auto srv = serve(HttpReply{.body = kServed, .padding = kHuge});
  ASSERT_TRUE(srv);
  expectBuiltin(loadList("", false), "past the cap");
  // Stopped before the count is read. The bound of 32 MiB out of 1 GiB leaves room for bytes sent
  // into socket buffers that the client did not read.
  srv->stop();
  EXPECT_LT(srv->bodyBytesSent(), 32u * kCap) << "kept downloading past the cap";
}

TEST(ListServer, FallsBackToTheBuiltInCopy) {
  // A list with a long name, so that the cut at 1 MiB falls inside a string.
  std::string tooLong = R"({"version": 1, "names": ["a"], "nxzone": "nx", "resolvers": [{"id": "x", "name": ")" +
                        std::string(kCap, 'n') + R"("}]})";
  struct Case { const char* what; testing::HttpHandler h; };
  // The 404 and 201 replies carry a valid list, so the status alone has to cause the fallback.
  const Case cases[] = {
      {"404", [](const HttpRequest&) { return HttpReply{.status = 404, .body = kServed}; }},
      {"500", [](const HttpRequest&) { return HttpReply{.status = 500}; }},
      {"201", [](const HttpRequest&) { return HttpReply{.status = 201, .body = kServed}; }},
      {"not JSON", [](const HttpRequest&) { return HttpReply{.body = "<html>"}; }},
      {"version 2", [](const HttpRequest&) { return HttpReply{.body = R"({"version": 2})"}; }},
      {"empty body", [](const HttpRequest&) { return HttpReply{}; }},
      {"over the cap", [tooLong](const HttpRequest&) { return HttpReply{.body = tooLong}; }},
      {"endless redirects",
       [](const HttpRequest&) { return HttpReply{.status = 302, .headers = {{"Location", "/resolvers.json"}}}; }},
      {"redirect to plain http",
       [](const HttpRequest&) {
         return HttpReply{.status = 302, .headers = {{"Location", "http://" + std::string(listHost) + "/x"}}};
       }},
      {"no server", nullptr},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that one case's server is destroyed before the next case needs
    // the same port.
    std::unique_ptr<HttpsServer> srv;
    // The "no server" case has a null handler, so nothing is started for it.
    if (c.h) {
      srv = serve(c.h);
      ASSERT_TRUE(srv) << c.what;
    }
    expectBuiltin(loadList("", false), c.what);
  }
}

// Roots are read once per process: this one must be the first to read them.
TEST(ListServerFreshProcess, FallsBackOnAnUntrustedCertificate) {
  constexpr const char* kOtherRoots = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(kOtherRoots)) GTEST_SKIP() << "no system CA bundle";
  auto srv = serve(HttpReply{.body = kServed});
  ASSERT_TRUE(srv);
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved serves
  // only to tell "was set" from "was unset".
  std::string keep = saved ? saved : "";
  // A real bundle that does not hold the test CA, so only verification can fail.
  ::setenv("SSL_CERT_FILE", kOtherRoots, 1);
  auto got = loadList("", false);
  if (saved) ::setenv("SSL_CERT_FILE", keep.c_str(), 1); else ::unsetenv("SSL_CERT_FILE");
  expectBuiltin(got, "untrusted");
}

TEST(ListServer, GivesUpAfterThreeSeconds) {
  struct Case { const char* what; HttpReply reply; };
  const Case cases[] = {
      {"slow answer", HttpReply{.body = kServed, .delay = 6s}},
      {"no answer", HttpReply{.hold = true}},
  };
  for (const auto& c : cases) {
    auto srv = serve(c.reply);
    ASSERT_TRUE(srv) << c.what;
    auto start = std::chrono::steady_clock::now();
    auto got = loadList("", false);
    auto took = std::chrono::steady_clock::now() - start;
    expectBuiltin(got, c.what);
    // The lower bound shows that loadList really waited instead of failing at once; the upper one
    // allows 500 ms of slack over three seconds.
    EXPECT_GE(took, 2900ms) << c.what;
    EXPECT_LT(took, 3500ms) << c.what;
  }
}

}  // namespace
}  // namespace tovarix
