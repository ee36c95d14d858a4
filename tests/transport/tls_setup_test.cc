// The TLS set-up that handshakes rely on is made ahead, once: after prepare,
// a connect reads no certificate file. Each FreshProcess test runs in a
// process of its own, so nothing was loaded before it starts.
#include "transport/tls_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/dns_server.h"
#include "support/doh_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/stream_client.h"

namespace tovarix {
namespace {

namespace fs = std::filesystem;
using testing::DnsServer;
using testing::DohAlpn;
using testing::DohServer;
using testing::DoqServer;

constexpr char kDoqAddr[] = "127.0.53.90:8853";

struct endpoint {
  const char* name;
  std::unique_ptr<client> good;   // a name the test certificate carries
  std::unique_ptr<client> wrong;  // one it does not
};

TEST(TlsSetupFreshProcess, ConnectsLoadNothingAfterPrepare) {
  // A copy of the test CA that disappears once the clients are prepared:
  // anything read at connect time would find no file and fail to verify.
  const fs::path ca = fs::temp_directory_path() / ("tovarix-ca-" + std::to_string(::getpid()) + ".pem");
  fs::copy_file(testing::caFile(), ca, fs::copy_options::overwrite_existing);
  testing::ScopedEnv env;
  env.set("SSL_CERT_FILE", ca.string());

  DnsServer dot({.udp = false, .tcp = false, .tls = true});
  DohServer doh(DohAlpn::both);
  DoqServer doq({.addr = kDoqAddr});
  ASSERT_TRUE(doq.start()) << doq.error();

  endpoint eps[] = {
      {"dot", std::make_unique<streamClient>(dot.tlsAddr(), "dns.lab.test"),
       std::make_unique<streamClient>(dot.tlsAddr(), "wrong.example")},
      {"doh", newDoH(doh.url(), doh.addr(), "dns.test"), newDoH(doh.url("wrong.example"), doh.addr(), "wrong.example")},
      {"doq", newDoQ(kDoqAddr, "dns.test"), newDoQ(kDoqAddr, "wrong.example")},
  };
  for (auto& e : eps) {
    ASSERT_TRUE(e.good->prepare()) << e.name;
    ASSERT_TRUE(e.wrong->prepare()) << e.name;
  }
  fs::remove(ca);

  for (auto& e : eps) {
    auto hs = e.good->connect(Context::background().withTimeout(5 * kSecond));
    ASSERT_TRUE(hs) << e.name << ": " << hs.error().text;
    EXPECT_GT(hs->total, 0) << e.name;
  }
  // Still as strict: a name the certificate does not carry fails.
  for (auto& e : eps) {
    auto hs = e.wrong->connect(Context::background().withTimeout(5 * kSecond));
    EXPECT_FALSE(hs) << e.name << " accepted a certificate for another name";
  }
}

}  // namespace
}  // namespace tovarix
