// Release lookups against loopback HTTPS servers: the release server's /v and
// the GitHub-style redirect of /latest.
#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "updater/check.h"
#include "updater/update_helpers.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::ReleaseSite;

TEST(MirrorVersion, Answers) {
  struct Case {
    HttpReply reply;
    std::string want;  // the version, or the error after the base
  };
  const Case kCases[] = {
      {{200, "v0.3.0\n"}, "0.3.0"},
      {{200, " 0.2.4 \r\n"}, "0.2.4"},
      {{200, "garbage"}, "/v: 200 OK"},
      {{200, "vv0.3.0"}, "/v: 200 OK"},
      {{503, "0.3.0"}, "/v: 503 Service Unavailable"},
      {{404, ""}, "/v: 404 Not Found"},
      // A body past its 64 bytes is an error, never read in part.
      {{200, std::string(59, ' ') + "0.3.0"}, "0.3.0"},
      {{200, std::string(60, ' ') + "0.3.0"}, "/v: the answer is larger than 64 bytes"},
  };
  for (const auto& c : kCases) {
    auto site = ReleaseSite::start();
    ASSERT_TRUE(site);
    site->serve("/v", c.reply);
    auto v = mirrorVersion(site->base());
    std::string got = v ? *v : v.error().text;
    std::string want = c.want[0] == '/' ? site->base() + c.want : c.want;
    EXPECT_EQ(got, want) << c.reply.body;
  }
}

TEST(MirrorVersion, SendsTheUserAgent) {
  auto site = ReleaseSite::start();
  ASSERT_TRUE(site);
  site->serve("/v", "0.3.0");
  ASSERT_TRUE(mirrorVersion(site->base()));
  auto reqs = site->server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("User-Agent"), "tovarix/" + std::string(buildVersion) + " (linux/" TOVARIX_TARGET_ARCH ")");
}

TEST(MirrorVersion, TransportFailures) {
  // Nothing listens here.
  auto refused = mirrorVersion("https://127.0.0.1:1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("127.0.0.1:1"), std::string::npos) << refused.error().text;

  // A server that never answers is given up after 2 s.
  auto site = ReleaseSite::start();
  ASSERT_TRUE(site);
  HttpReply hold;
  hold.hold = true;
  site->serve("/v", hold);
  auto t0 = Clock::now();
  auto v = mirrorVersion(site->base());
  auto took = Clock::now() - t0;
  EXPECT_FALSE(v);
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(GithubVersion, TagFromRedirect) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string want;
  };
  const Case kCases[] = {
      {{{"Location", "https://github.example/o/r/releases/tag/v0.3.0"}}, 302, "0.3.0"},
      {{{"Location", "/o/r/releases/tag/v1.0.0/"}}, 302, "1.0.0"},
      {{{"Location", "https://github.example/o/r/releases/tag/v0.3.0"}}, 200, "0.3.0"},  // status not examined
      {{{"Location", "https://github.example/o/r/releases/tag/0.3.0"}},
       302,
       "no release tag in \"https://github.example/o/r/releases/tag/0.3.0\""},
      {{{"Location", "https://github.example/o/r/releases/tag/v0.3"}},
       302,
       "no release tag in \"https://github.example/o/r/releases/tag/v0.3\""},
      {{}, 404, "no release tag in \"\""},
  };
  for (const auto& c : kCases) {
    auto site = ReleaseSite::start();
    ASSERT_TRUE(site);
    site->serve("/latest", HttpReply{c.status, "", c.headers});
    auto v = githubVersion(site->base());
    EXPECT_EQ(v ? *v : v.error().text, c.want);
    auto reqs = site->server().requests();
    ASSERT_EQ(reqs.size(), 1u);  // the redirect is not followed
    EXPECT_EQ(reqs[0].method, "HEAD");
  }
}

TEST(LatestVersion, FallsBackToTheSecondSource) {
  auto mirror = ReleaseSite::start();
  auto github = ReleaseSite::start();
  ASSERT_TRUE(mirror && github);
  mirror->serve("/v", HttpReply{503, ""});
  github->serve("/latest", HttpReply{302, "", {{"Location", "/o/r/releases/tag/v0.4.0"}}});

  auto both = latestVersion({mirror->base(), github->base()});
  ASSERT_TRUE(both) << both.error().text;
  EXPECT_EQ(*both, "0.4.0");

  // Without a second source the release server's own error is not passed on.
  auto only = latestVersion({mirror->base(), ""});
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().text, "no release information");

  // A working release server is asked alone.
  mirror->serve("/v", "0.3.0");
  std::size_t before = github->requestCount();
  auto first = latestVersion({mirror->base(), github->base()});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "0.3.0");
  EXPECT_EQ(github->requestCount(), before);
}

}  // namespace
}  // namespace tovarix
