// Whole discovery runs of the built program against a small crowd of lab
// resolvers on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "lab.h"
#include "roster/list.h"
#include "support/paths.h"
#include "support/stamp_encoder.h"

namespace tovarix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr Nanos ms = kMillisecond;

reaction refuse(const received&) { return {.spec = {.rcode = 5}}; }

// Three clearly fast resolvers (one of them only over DoT), one a little
// slower, three far slower, and one of each kind the screen leaves out. The
// gaps leave room for a slow machine (sanitizers, an emulated CPU): the near
// one stays under three times the second best, the far ones over three times
// the third best even with tens of milliseconds added to every reply, and the
// timeout leaves an emulated CPU time for the DoT one's handshake.
const std::vector<labResolver> kCrowd = {
    {.id = "f1", .ip = "127.0.71.1", .delay = 4 * ms},
    {.id = "f2", .ip = "127.0.71.2", .delay = 5 * ms},
    {.id = "f3", .ip = "127.0.71.3", .dot = true, .delay = 6 * ms},
    {.id = "near", .ip = "127.0.71.4", .delay = 10 * ms},
    {.id = "s1", .ip = "127.0.71.5", .delay = 150 * ms},
    {.id = "s2", .ip = "127.0.71.6", .delay = 170 * ms},
    {.id = "s3", .ip = "127.0.71.7", .delay = 200 * ms},
    {.id = "dead", .ip = "127.0.71.8", .answers = false},
    {.id = "rewrites", .ip = "127.0.71.9", .rewritesNx = true},
    {.id = "refuses", .ip = "127.0.71.10", .handler = refuse},
};

class DiscoverRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab_ = new Lab(kCrowd); }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  // The crowd as a source: plain addresses, and f3 as a DoT stamp only.
  static std::string sourceFile(const std::string& dir) {
    const std::string path = dir + "/crowd.md";
    std::ofstream f(path);
    f << "# candidates\n";
    for (const auto& r : kCrowd)
      if (r.id != "f3") f << r.ip << "\n";
    f << "## The DoT one\n" << dotStamp(3, "127.0.71.3", "dns.lab.test") << "\n";
    return path;
  }

  static Lab* lab_;
};

Lab* DiscoverRun::lab_ = nullptr;

TEST_F(DiscoverRun, FindsTheFastestAndSavesThemAsAList) {
  const std::string dir = tempDir();
  const auto r = runTovarix({.args = {"--discover", sourceFile(dir), "--top", "3", "--rate", "300", "-t", "2s",
                                      "--no-system", "-n", "2", "--json"},
                             .cwd = dir});
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  const json& d = doc.at("discovery");
  EXPECT_EQ(d.at("candidates"), 10);
  EXPECT_EQ(d.at("answered"), 7);
  EXPECT_EQ(d.at("excluded").at("no_answer"), 1);
  EXPECT_EQ(d.at("excluded").at("rewrite"), 1);
  EXPECT_EQ(d.at("excluded").at("refused"), 1);
  EXPECT_EQ(d.at("excluded").at("cut"), 3) << "the far slower ones";

  std::set<std::string> finalists;
  for (const auto& f : d.at("finalists")) {
    finalists.insert(f.at("address").get<std::string>());
    EXPECT_LE(f.at("low_ms").get<double>(), f.at("median_ms").get<double>());
    EXPECT_LE(f.at("median_ms").get<double>(), f.at("high_ms").get<double>());
  }
  EXPECT_EQ(finalists, (std::set<std::string>{"127.0.71.1:53", "127.0.71.2:53", "127.0.71.3:853"}));

  // The finalists got the full benchmark: UDP and TCP for an address, DoT for the stamp.
  std::multiset<std::string> measured;
  for (const auto& t : doc.at("results")) measured.insert(t.at("proto").get<std::string>());
  EXPECT_EQ(measured, (std::multiset<std::string>{"udp", "udp", "tcp", "tcp", "dot"}));

  // And a list of them that --resolvers reads.
  std::string saved;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("tovarix-discovered-", 0) == 0) saved = e.path().string();
  ASSERT_FALSE(saved.empty());
  auto l = parseList(slurp(saved));
  ASSERT_TRUE(l) << l.error().text;
  EXPECT_EQ((*l)->Resolvers.size(), 3u);
  const auto again = runTovarix({.args = {"--resolvers", saved, "--no-system", "-n", "2", "--json"}, .cwd = dir});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json::parse(again.out).at("results").size(), 5u);
}

TEST_F(DiscoverRun, TheSummaryLeadsWithTheDiscovery) {
  const std::string dir = tempDir();
  const auto r = runTovarix({.args = {"--discover", sourceFile(dir), "--top", "2", "--rate", "300", "-t", "2s",
                                      "--no-system", "-n", "2", "-p", "udp"},
                             .cwd = dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Discovered the 2 fastest of 10 candidates in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Left out: 1 no answer, 1 REFUSED, 1 rewrite NXDOMAIN, 3 far slower"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tovarix-discovered-"), std::string::npos) << "the saved list is announced";
  // The footer's time holds the discovery as well as the benchmark after it.
  std::smatch found, took;
  ASSERT_TRUE(std::regex_search(r.out, found, std::regex("candidates in (\\d+) s"))) << r.out;
  ASSERT_TRUE(std::regex_search(r.out, took, std::regex("Took (\\d+)s"))) << r.out;
  EXPECT_GE(std::stoi(took[1]), std::stoi(found[1])) << r.out;
}

TEST_F(DiscoverRun, NothingLeftIsAnErrorWithTheCounts) {
  const std::string dir = tempDir();
  const std::string path = dir + "/bad.txt";
  std::ofstream(path) << "127.0.71.8\n127.0.71.9\n127.0.71.10\n";
  const auto r = runTovarix({.args = {"--discover", path, "-t", "300ms", "--no-system"}, .cwd = dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("every one of 3 candidates was left out (1 no_answer, 1 refused, 1 rewrite)"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace tovarix::testing
