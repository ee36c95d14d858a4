/*
 * Runs loadSource against real HTTPS servers on the loopback address and real files in a temporary
 * directory. The tests cover the three ways to name a source: the built-in name "dnscrypt", an
 * address and a file path. They differ in when a signature is required: the name needs one even
 * without a given key, an address needs one when a key is given or a .minisig is served, and a
 * file only when a key is given. In the tables an empty wantErr means success, and otherwise it is
 * a piece of the expected message.
 */
#include "roster/source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/build_settings.h"
#include "core/text.h"
#include "minisign_signer.h"
#include "roster/candidates.h"
#include "support/https_server.h"
#include "support/paths.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsServer;
using testing::otherSigner;
using testing::testSigner;

const std::string kList = "## aa-uk\n\nsdns://AgcAAAAAAAAADTIxNy4xNjkuMjAuMjIADWRucy5hYS5uZXQudWsKL2Rucy1xdWVyeQ\n";
constexpr const char* kDnscryptPath = "/public-resolvers.md";

// The test build's dnscrypt address, split ("https://127.0.0.1:18448/...").
int dnscryptPort() {
  // The last colon is the one before the port, and atoi stops at the slash after the digits, so
  // the address above gives 18448. A colon in the path would break this.
  std::string url(dnscryptURL);
  auto colon = url.rfind(':');
  return std::atoi(url.c_str() + colon + 1);
}

using routes = std::map<std::string, HttpReply>;

// Starts a server that answers from the route table; a target not in the table gets 404, which is
// how a case says that a list or signature does not exist. The handler keeps its own copy of the
// table because it runs after this function has returned. Callers must hold the returned pointer
// for as long as they make requests, and check it for null.
std::unique_ptr<HttpsServer> serve(int port, routes r) {
  auto s = HttpsServer::start("127.0.0.1", port, [r](const HttpRequest& req) {
    auto it = r.find(req.target);
    return it == r.end() ? HttpReply{.status = 404} : it->second;
  });
  EXPECT_TRUE(s) << s.error().text;
  return s ? std::move(*s) : nullptr;
}

std::string writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the path is returned. Binary mode prevents newline translation, which would change the signed
  // bytes.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(LoadSource, TheNamedSourceNeedsItsSignature) {
  const std::string good = testSigner().sign(kList);
  struct Case {
    const char* what;
    routes r;
    std::string key;
    std::string wantErr;  // a part of the error; "" = read and verified
  };
  // Leaving the key empty selects the one built in, and "another key given" shows that a given key
  // replaces it. In "body changed" the signature is genuine but made for the list without the
  // extra newline. The "RWQ" row serves no signature, yet the expected error is about the key and
  // not about a 404.
  const Case cases[] = {
      {"signed, hashed", {{kDnscryptPath, {.body = kList}}, {"/public-resolvers.md.minisig", {.body = good}}}, "", ""},
      {"signed, plain",
       {{kDnscryptPath, {.body = kList}}, {"/public-resolvers.md.minisig", {.body = testSigner().sign(kList, false)}}},
       "", ""},
      {"no signature", {{kDnscryptPath, {.body = kList}}}, "", "public-resolvers.md.minisig: HTTP status 404"},
      {"signature fails on the server",
       {{kDnscryptPath, {.body = kList}}, {"/public-resolvers.md.minisig", {.status = 500}}}, "", "HTTP status 500"},
      {"signed by another key",
       {{kDnscryptPath, {.body = kList}}, {"/public-resolvers.md.minisig", {.body = otherSigner().sign(kList)}}}, "",
       "signature key id does not match the key"},
      {"body changed",
       {{kDnscryptPath, {.body = kList + "\n"}}, {"/public-resolvers.md.minisig", {.body = good}}}, "",
       "public-resolvers.md.minisig: signature does not verify"},
      {"garbage signature", {{kDnscryptPath, {.body = kList}}, {"/public-resolvers.md.minisig", {.body = "<html>"}}},
       "", "not a minisign signature"},
      {"another key given",
       {{kDnscryptPath, {.body = kList}}, {"/public-resolvers.md.minisig", {.body = otherSigner().sign(kList)}}},
       otherSigner().publicKey(), ""},
      {"a bad key given", {{kDnscryptPath, {.body = kList}}}, "RWQ", "--minisign-key: not a minisign public key"},
      {"list missing", {}, "", "HTTP status 404"},
  };
  for (const auto& c : cases) {
    // The build fixes this port, so the server of one round has to be gone before the next round
    // binds it; srv is destroyed at the end of the loop body.
    auto srv = serve(dnscryptPort(), c.r);
    ASSERT_TRUE(srv) << c.what;
    auto got = loadSource(Context::background(), "dnscrypt", sourceOpts{c.key});
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      EXPECT_EQ(got->bytes, kList) << c.what;
      EXPECT_EQ(got->label, std::string(dnscryptURL)) << c.what;
      EXPECT_TRUE(got->verified) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_NE(got.error().text.find(c.wantErr), std::string::npos) << c.what << ": " << got.error().text;
    }
  }
}

TEST(LoadSource, AnAddressIsCheckedWhenSignedOrAKeyIsGiven) {
  const std::string key = testSigner().publicKey();
  // The same key in the form of a .pub file, to show that the option accepts both forms.
  const std::string pubFile = "untrusted comment: minisign public key\n" + key + "\n";
  struct Case {
    const char* what;
    routes r;
    std::string key;
    std::string wantErr;  // "" = read
    bool verified;
  };
  // For an address without a key, a 404 for the .minisig means the list is unsigned and may be
  // read unverified, while 503 leaves the question open and fails the load. A signature that is
  // found but has no key to check it is an error too. The two size rows sit on either side of the
  // limit: padding of kMaxSourceBytes minus the list's length fills it exactly, and the larger
  // padding goes over by the length of the list. The cut row breaks off 100 bytes into its
  // padding.
  const Case cases[] = {
      {"unsigned, no key", {{"/l.txt", {.body = kList}}}, "", "", false},
      {"signed, key given", {{"/l.txt", {.body = kList}}, {"/l.txt.minisig", {.body = testSigner().sign(kList)}}},
       pubFile, "", true},
      {"signed, no key", {{"/l.txt", {.body = kList}}, {"/l.txt.minisig", {.body = testSigner().sign(kList)}}}, "",
       "give its key with --minisign-key", false},
      {"key given, no signature", {{"/l.txt", {.body = kList}}}, key, "l.txt.minisig: HTTP status 404", false},
      {"key given, wrong signer",
       {{"/l.txt", {.body = kList}}, {"/l.txt.minisig", {.body = otherSigner().sign(kList)}}}, key,
       "signature key id does not match the key", false},
      {"signature lookup fails without a key", {{"/l.txt", {.body = kList}}, {"/l.txt.minisig", {.status = 503}}}, "",
       "HTTP status 503", false},
      {"redirected", {{"/l.txt", {.status = 301, .headers = {{"Location", "/v2.txt"}}}}, {"/v2.txt", {.body = kList}}},
       "", "", false},
      {"redirected to http",
       {{"/l.txt", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/l.txt"}}}}}, "", "GET https://",
       false},
      {"body over the cap", {{"/l.txt", {.body = kList, .padding = kMaxSourceBytes}}}, "",
       "the source is larger than 16 MiB", false},
      {"body of exactly the cap", {{"/l.txt", {.body = kList, .padding = kMaxSourceBytes - kList.size()}}}, "", "",
       false},
      {"empty answer", {{"/l.txt", {.status = 204}}}, "", "HTTP status 204", false},
      {"cut off halfway", {{"/l.txt", {.body = kList, .padding = 4096, .cutAt = kList.size() + 100}}}, "",
       "bytes remaining", false},
  };
  for (const auto& c : cases) {
    // Port 0 lets the system pick a free port, as the address is handed to loadSource here and
    // need not match the build's.
    auto srv = serve(0, c.r);
    ASSERT_TRUE(srv) << c.what;
    const std::string url = strf("https://127.0.0.1:%d/l.txt", srv->port());
    auto got = loadSource(Context::background(), url, sourceOpts{c.key});
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      // Only the start is compared because the row at the size limit has padding after the list.
      EXPECT_EQ(got->bytes.substr(0, kList.size()), kList) << c.what;
      // The label stays the address that was asked for, also in the redirected row, where the
      // bytes came from /v2.txt.
      EXPECT_EQ(got->label, url) << c.what;
      EXPECT_EQ(got->verified, c.verified) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_NE(got.error().text.find(c.wantErr), std::string::npos) << c.what << ": " << got.error().text;
    }
  }
}

TEST(LoadSource, RefusesPlainHttpAndAbsentServers) {
  // A port that was free a moment ago: nothing answers there.
  int freePort = 0;
  {
    auto srv = serve(0, {});
    ASSERT_TRUE(srv);
    freePort = srv->port();
  }
  struct Case {
    const char* what;
    std::string spec;
    std::string wantErr;
  };
  // The http rows expect the refusal text and not a connection error, so the scheme must be judged
  // before anything is fetched, and in either case of letters. The other two rows expect the
  // message to name the address that could not be reached.
  const Case cases[] = {
      {"http", "http://127.0.0.1:1/list.txt", "plain http:// is refused"},
      {"HTTP in capitals", "HTTP://127.0.0.1:1/list.txt", "plain http:// is refused"},
      {"no server", strf("https://127.0.0.1:%d/list.txt", freePort), "GET https://127.0.0.1"},
      {"named source, no server", "dnscrypt", "GET " + std::string(dnscryptURL)},
  };
  for (const auto& c : cases) {
    auto got = loadSource(Context::background(), c.spec, {});
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().text.find(c.wantErr), std::string::npos) << c.what << ": " << got.error().text;
  }
}

TEST(LoadSource, AFileIsCheckedWhenAKeyIsGiven) {
  const std::string dir = testing::tempDir();
  // Three files with equal content: one with a good signature beside it, one with none, and one
  // whose signature was made for the list plus an "x".
  const std::string signedFile = writeFile(dir + "/signed.md", kList);
  writeFile(signedFile + ".minisig", testSigner().sign(kList));
  const std::string bareFile = writeFile(dir + "/bare.md", kList);
  const std::string badFile = writeFile(dir + "/bad.md", kList);
  writeFile(badFile + ".minisig", testSigner().sign(kList + "x"));
  const std::string key = testSigner().publicKey();
  struct Case {
    const char* what;
    std::string path;
    std::string key;
    std::string wantErr;
    bool verified;
  };
  // Unlike an address, a file with a .minisig beside it loads without a key: the bad signature in
  // the second row is not looked at and the result is merely unverified. Once a key is given, an
  // absent signature file is an error that names the path tried.
  const Case cases[] = {
      {"no key", bareFile, "", "", false},
      {"no key, signature ignored", badFile, "", "", false},
      {"key, good signature", signedFile, key, "", true},
      {"key, no signature", bareFile, key, "open " + bareFile + ".minisig", false},
      {"key, bad signature", badFile, key, badFile + ".minisig: signature does not verify", false},
      {"missing file", dir + "/none.md", "", "open " + dir + "/none.md", false},
  };
  for (const auto& c : cases) {
    auto got = loadSource(Context::background(), c.path, sourceOpts{c.key});
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      EXPECT_EQ(got->bytes, kList) << c.what;
      EXPECT_EQ(got->label, c.path) << c.what;
      EXPECT_EQ(got->verified, c.verified) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_NE(got.error().text.find(c.wantErr), std::string::npos) << c.what << ": " << got.error().text;
    }
  }
}

// The test build's key is the public half of the signer the tests hold.
TEST(LoadSource, TheTestKeyIsTheTestSigners) { EXPECT_EQ(testSigner().publicKey(), std::string(dnscryptKey)); }

}  // namespace
}  // namespace tovarix
