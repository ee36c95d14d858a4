// A discovery source fetched over HTTPS from a loopback server: what a broken
// download leaves behind.
#include <gtest/gtest.h>

#include "cmd/cli.h"
#include "core/text.h"
#include "support/https_server.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsServer;

TEST(DiscoverDownload, ADownloadCutOffHalfwayMeasuresNothing) {
  const std::string list = "127.0.0.1\n127.0.0.2\n";
  auto srv = HttpsServer::start("127.0.0.1", 0, [&list](const HttpRequest&) {
    return HttpReply{.body = list, .padding = 1 << 20, .cutAt = 64 << 10};
  });
  ASSERT_TRUE(srv) << srv.error().text;
  const std::string url = strf("https://127.0.0.1:%d/list.txt", (*srv)->port());
  StringWriter out, err;
  bool measured = false;
  const int status = cli({"--offline", "--discover", url}, out, err, [&](Writer&, Writer&, const validatedRun&) {
    measured = true;
    return 0;
  });
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(measured);
  EXPECT_EQ(err.text.rfind("tovarix: --discover: GET " + url + ": ", 0), 0u) << err.text;
  EXPECT_NE(err.text.find("bytes remaining"), std::string::npos) << err.text;
  // Only the list was asked for: a broken list is not checked for a signature.
  EXPECT_EQ((*srv)->requests().size(), 1u);
}

}  // namespace
}  // namespace tovarix
