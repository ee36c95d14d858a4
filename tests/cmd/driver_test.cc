// Whole runs of the built program against lab resolvers on loopback, with
// standard output and error redirected to files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "history/store.h"
#include "lab.h"
#include "support/paths.h"

namespace tovarix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Four kinds of resolver: one fast and validating (with DoT), one that never
// answers uncached names, one where nothing listens, and a real unbound.
const std::vector<labResolver> kLab = {
    {.id = "fast", .name = "Fast Lab", .group = "global", .ip = "127.0.0.21", .dot = true, .doh = true, .doq = true},
    {.id = "dead", .name = "Dead Lab", .group = "region", .ip = "127.0.0.22", .answers = false},
    {.id = "lossy", .name = "Lossy Lab", .group = "cn", .ip = "127.0.0.23", .dropUncached = true},
    {.id = "unbound", .name = "Unbound Lab", .group = "region", .ip = "127.0.0.24", .dot = true, .unbound = true},
};

// The length is checked first because both sizes are unsigned: with a tail longer than s the
// subtraction would wrap round to a huge offset. Such a tail gives false, and an empty tail
// matches everything.
bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Drops one closing line break, then returns what follows the last break left: "a\nb\n" gives "b",
// and text without a break comes back whole. Two breaks at the end give an empty string, so stray
// blank output after the footer makes the footer checks fail.
std::string lastLine(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// The first line of s that holds part, without its line break.
std::string lineWith(const std::string& s, const std::string& part) {
  const auto at = s.find(part);
  // A missing part gives an empty line rather than a failure, so a caller that checks for the
  // absence of something must first make sure the line was found.
  if (at == std::string::npos) return {};
  // Searches backwards from the match for the break that ends the line before; without one the
  // match is on the first line, which starts at 0.
  const auto begin = s.rfind('\n', at);
  const auto start = begin == std::string::npos ? 0 : begin + 1;
  // On a last line without a break, find returns npos, and npos - start is still larger than what
  // remains, so substr stops at the end of s. With start 10 and a break at 14 it takes four
  // characters.
  return s.substr(start, s.find('\n', at) - start);
}

// Splits at any run of white space, so a table row can be compared cell by cell whatever the
// column padding. A name of two words, such as "Dead Lab", takes two entries.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Gives bare names, of subfolders too, without descending into them. The order is whatever the
// file system yields, so callers search the result or test it for emptiness and don't rely on
// positions.
std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Local time in the same layout as the stamp in a default report name. The fields run from year to
// second with fixed widths, so comparing two stamps as strings compares them in time:
// "20240131-235959" sorts before "20240201-000000".
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// All tests of the suite share one Lab, started before the first and deleted after the last.
// quick() and whole() read its list file, so they can be called only while it is up. A test that
// needs resolvers behaving in another way starts a Lab of its own on other addresses.
class DriverRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab_ = new Lab(kLab); }
  static void TearDownTestSuite() {
    delete lab_;
    // Cleared so that nothing keeps a dangling pointer once the suite is done; a repeated run of
    // the suite sets it afresh.
    lab_ = nullptr;
  }

  // A quick run of the fast resolver alone, plus extra arguments.
  static std::vector<std::string> quick(std::vector<std::string> extra) {
    // One resolver over one protocol makes exactly one target, and "-n 2" gives it two samples.
    // The history test counts on both figures, and the report test on "fast" being the first
    // result.
    std::vector<std::string> args = {"--resolvers", lab_->listFile(), "-r", "fast", "-p", "udp", "-n", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Every lab resolver over the plain protocols and DoT.
  static std::vector<std::string> whole(std::vector<std::string> extra) {
    // Makes ten targets: UDP and TCP for each of the four resolvers, and DoT for the two that
    // offer it, "fast" and "unbound". The expectations in the JSON test list these ten, so a
    // change here or in kLab must be carried over there.
    std::vector<std::string> args = {"--resolvers", lab_->listFile(), "-p", "udp,tcp,dot", "-n", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static Lab* lab_;
};

Lab* DriverRun::lab_ = nullptr;

// Covers the plain text output from its first line to its last. Which live resolver is fastest
// depends on the machine, so the patterns accept any of the three, while the dead one's row is
// fixed to the last cell.
TEST_F(DriverRun, RedirectedRunPrintsTableSummaryAndFooterWithoutEscapes) {
  // Colour asked for by the environment, but neither stream is a terminal.
  auto r = runTovarix({.args = whole({}), .env = {"COLORTERM=truecolor"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress display on a redirected standard error";
  // '\33' is the octal form of ESC, the character that opens a terminal colour or cursor sequence.
  EXPECT_EQ(r.out.find('\33'), std::string::npos) << r.out;

  // rfind with position 0 can match only at the very start, so comparing it with 0 is a "starts
  // with" test. The same idiom is used throughout these tests.
  EXPECT_EQ(r.out.rfind("tovarix 0.2.3 · IPv4 · resolvers: 4 · rounds: 2\n", 0), 0u) << r.out;
  std::smatch header;
  ASSERT_TRUE(std::regex_search(r.out, header, std::regex("\n +# +DNS +UDP +TCP +DoT +Uncached +Edge +DNSSEC +ECS\n")))
      << r.out;
  for (const char* name : {"Fast Lab", "Lossy Lab", "Dead Lab", "Unbound Lab"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
  // Which live resolver wins is up to the machine; the dead one ranks last, unranked.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +1 +(Fast|Unbound|Lossy) Lab "))) << r.out;
  // The words follow the header: rank, two words of name, UDP, TCP, DoT, Uncached, Edge, DNSSEC,
  // ECS. The two protocols that were tried and failed show ×, DoT, which this resolver doesn't
  // offer, shows ·, and the checks that got no reply show ?.
  EXPECT_EQ(words(lineWith(r.out, "Dead Lab")), (std::vector<std::string>{"–", "Dead", "Lab", "×", "×", "·", "–", "–", "?", "?"}))
      << r.out;
  // The row must be followed directly by a blank line and the "› " of the summary, which leaves no
  // room for another row below it.
  EXPECT_NE(r.out.find(lineWith(r.out, "Dead Lab") + "\n\n› "), std::string::npos) << "the last row:\n" << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n› Fastest: (Fast|Unbound|Lossy) Lab over (UDP|TCP|DoT), ")))
      << r.out;
  EXPECT_NE(r.out.find("\nMedian in ms (lookups per resolver: 2; popular names: "), std::string::npos) << r.out;
  // regex_match has to cover the whole line, unlike regex_search above, so extra text before or
  // after the footer fails.
  EXPECT_TRUE(std::regex_match(lastLine(r.out), std::regex("Took \\d+s · resolver list: " + lab_->listFile())))
      << lastLine(r.out);
}

TEST_F(DriverRun, NoArgumentsRedirectedRunsWithTheDefaults) {
  // The list server of the test build is on loopback; mostly nothing serves
  // there and the built-in list stands in.
  auto r = runTovarix({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\33'), std::string::npos) << r.out;
  // The number of resolvers stays open because either list may be in use, but the number of rounds
  // is fixed at the default of 10.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^tovarix 0\\.2\\.3 · IPv4 · resolvers: \\d+ · rounds: 10\n"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +# +DNS +UDP +TCP"))) << r.out;
  EXPECT_TRUE(std::regex_match(lastLine(r.out), std::regex("Took \\d+s · resolver list: (built-in|127\\.0\\.0\\.1:18443)")))
      << r.out;
}

// Compares the JSON report with what each lab resolver was set up to do: first the layout of the
// document, then its header fields, then one expected row per target, and last the details that
// only some targets have.
TEST_F(DriverRun, JsonOnStdoutReportsWhatTheLabDid) {
  auto r = runTovarix({.args = whole({"--json"})});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Members are sorted by name, so "busy" has to come first. The test pins the exact text because
  // parsing alone would accept any indent and any order.
  EXPECT_EQ(r.out.rfind("{\n  \"busy\": {\n    \"", 0), 0u) << "two-space indent, members by name:\n" << r.out;
  ASSERT_TRUE(endsWith(r.out, "\n}\n")) << "one line break after the document:\n" << r.out;
  json doc = json::parse(r.out, nullptr, false);  // stdout holds nothing but the document
  ASSERT_FALSE(doc.is_discarded()) << r.out;

  EXPECT_EQ(doc["version"], "0.2.3");
  EXPECT_EQ(doc["family"], "IPv4");
  // Every answered reply of the rounds is counted, stamped or not.
  ASSERT_TRUE(doc["busy"].is_object()) << r.out;
  // The two counters are added because only their sum is certain to be above zero; how the replies
  // divide between them is not checked here.
  EXPECT_GT(doc["busy"]["replies_stamped"].get<int>() + doc["busy"]["replies_unstamped"].get<int>(), 0) << r.out;
  EXPECT_TRUE(doc["busy"]["said"].is_boolean()) << r.out;
  EXPECT_EQ(doc["list"], lab_->listFile());
  EXPECT_EQ(doc["intercepted"], false);
  EXPECT_EQ(doc["injected"], false);
  ASSERT_TRUE(doc["names"].is_array());
  EXPECT_EQ(doc["names"].size(), 3u);

  // One expected target. samples is the length of samples_ms, and uncached tells whether a median
  // for uncached names is reported at all.
  struct want {
    std::string resolver, proto;
    bool up;
    double loss;
    std::size_t samples;
    bool uncached;
  };
  // Losses are compared exactly, so a third has to be reported as 0.333. The lossy resolver still
  // has both its samples, since only uncached names go unanswered. The dead one has loss 0, not 1:
  // up being false and the error fields tell that it failed.
  const std::vector<want> kWant = {
      {"fast", "udp", true, 0, 2, true},        {"fast", "tcp", true, 0, 2, true},
      {"fast", "dot", true, 0, 2, true},        {"unbound", "udp", true, 0, 2, true},
      {"unbound", "tcp", true, 0, 2, true},     {"unbound", "dot", true, 0, 2, true},
      {"lossy", "udp", true, 0.333, 2, false},  {"lossy", "tcp", true, 0.333, 2, false},
      {"dead", "udp", false, 0, 0, false},      {"dead", "tcp", false, 0, 0, false},
  };
  std::map<std::pair<std::string, std::string>, json> got;
  for (const auto& t : doc["results"]) got[{t["resolver"], t["proto"]}] = t;
  // Catches a target too many or too few; the lookup in the loop then names the one that is
  // missing. It doesn't stop the test, so the rows that are there still get compared.
  EXPECT_EQ(got.size(), kWant.size()) << doc["results"].dump(2);
  for (const auto& w : kWant) {
    SCOPED_TRACE(w.resolver + " " + w.proto);
    auto it = got.find({w.resolver, w.proto});
    ASSERT_NE(it, got.end());
    const json& t = it->second;
    EXPECT_EQ(t["up"], w.up) << t.dump();
    EXPECT_EQ(t["loss"], w.loss) << t.dump();
    // samples_ms is left out when there are no samples, so a missing key counts as zero. contains
    // has to come first: t is const, and operator[] on a const json requires the key to exist.
    EXPECT_EQ(t.contains("samples_ms") ? t["samples_ms"].size() : 0u, w.samples) << t.dump();
    EXPECT_EQ(t.contains("uncached_median_ms"), w.uncached) << t.dump();
    EXPECT_EQ(t.contains("error"), !w.up) << t.dump();
    EXPECT_EQ(t.contains("error_step"), !w.up) << t.dump();
  }
  // Nothing listens at the dead one: TCP is refused at connect; UDP sends
  // nothing before its first query, so there it is the query that is refused.
  // Wine (the Windows exe, named by TOVARIX_TEST_PROGRAM) delivers no port
  // unreachable to a UDP socket: there the query times out.
  const json& deadUdp = got[std::pair<std::string, std::string>("dead", "udp")];
  // The loop above has asserted that every expected pair is present, so these lookups find real
  // entries and don't insert empty ones.
  const json& deadTcp = got[std::pair<std::string, std::string>("dead", "tcp")];
  EXPECT_EQ(deadUdp.value("error_step", ""), "query") << deadUdp.dump();
  EXPECT_EQ(deadUdp.value("error_kind", ""), underWine() ? "timed_out" : "refused") << deadUdp.dump();
  EXPECT_EQ(deadTcp.value("error_step", ""), "connect") << deadTcp.dump();
  EXPECT_EQ(deadTcp.value("error_kind", ""), "refused") << deadTcp.dump();
  // The lab's own answers to the feature checks.
  const json& fastUdp = got[std::pair<std::string, std::string>("fast", "udp")];
  // dnssec and ecs have three outcomes: true, false, or no key at all. "fast" must report ecs as
  // false, whereas for unbound further down the key must be missing. Readers of the report must
  // not take a missing key for false.
  EXPECT_EQ(fastUdp["dnssec"], true);
  EXPECT_EQ(fastUdp["ecs"], false);
  EXPECT_EQ(fastUdp["egress"], kLabEgress);
  // The key is left out when nothing was rewritten, rather than written as false.
  EXPECT_FALSE(fastUdp.contains("nxdomain_rewritten"));
  EXPECT_TRUE(fastUdp.contains("score"));
  const json& fastDot = got[std::pair<std::string, std::string>("fast", "dot")];
  const json& unboundUdp = got[std::pair<std::string, std::string>("unbound", "udp")];
  EXPECT_EQ(fastDot["host"], "dns.lab.test");
  EXPECT_EQ(unboundUdp["dnssec"], false) << "unbound answers NXDOMAIN for the broken zone";
  EXPECT_FALSE(unboundUdp.contains("ecs"));
  // Targets that never answered come last.
  const json& results = doc["results"];
  // Every one of the ten wanted rows was found above, so results has at least ten entries and
  // neither index can wrap below zero.
  EXPECT_EQ(results[results.size() - 1]["resolver"], "dead");
  EXPECT_EQ(results[results.size() - 2]["resolver"], "dead");
}

// The counterpart of the untrusted certificate test below: the same resolver and protocols, but
// here the lab's certificate is accepted, so each target connects, loses nothing and reports its
// handshake.
TEST_F(DriverRun, EncryptedProtocolsConnectVerifyAndAnswer) {
  auto r = runTovarix({.args = {"--resolvers", lab_->listFile(), "-r", "fast", "-p", "dot,doh,doq", "-n", "2", "--json"}});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  // The protocol alone is enough of a key, as only one resolver is measured.
  std::map<std::string, json> got;
  for (const auto& t : doc["results"]) got[t["proto"]] = t;
  ASSERT_EQ(got.size(), 3u) << doc["results"].dump(2);
  for (const char* proto : {"dot", "doh", "doq"}) {
    SCOPED_TRACE(proto);
    const json& t = got[proto];
    EXPECT_EQ(t["up"], true) << t.dump();
    EXPECT_EQ(t["loss"], 0) << t.dump();
    EXPECT_EQ(t.contains("samples_ms") ? t["samples_ms"].size() : 0u, 2u) << t.dump();
    // This one stops the test, because the next line reads the figure from a const object and
    // needs it to be there.
    ASSERT_TRUE(t.contains("handshake_ms")) << t.dump();
    EXPECT_GT(t["handshake_ms"].get<double>(), 0) << t.dump();
    // value() with an empty default turns a missing key into an ordinary mismatch instead of an
    // exception.
    EXPECT_EQ(t.value("handshake_clock", ""), handshakeClock()) << t.dump();
  }
  EXPECT_EQ(got["doh"]["url"], "https://dns.lab.test/dns-query");
  EXPECT_EQ(got["doq"]["host"], "dns.lab.test");
}

TEST_F(DriverRun, UntrustedCertificateFailsEveryEncryptedProtocol) {
  // SSL_CERT_FILE names the file of authorities OpenSSL trusts. It points at another authority
  // than the lab's, so the servers run as usual and only the check of their certificate fails.
  auto r = runTovarix({.args = {"--resolvers", lab_->listFile(), "-r", "fast", "-p", "dot,doh,doq", "-n", "2", "--json"},
                       .env = {"SSL_CERT_FILE=" + otherCaFile()}});
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out << r.err;
  // Without this count an empty result list would skip the loop and pass with nothing checked.
  ASSERT_EQ(doc["results"].size(), 3u) << doc["results"].dump(2);
  for (const auto& t : doc["results"]) {
    SCOPED_TRACE(t.dump());
    EXPECT_EQ(t["up"], false);
    EXPECT_EQ(t["error"], "tls");
    // error is the broad class, error_step the stage that failed and error_kind the reason. All
    // three must agree for DoT, DoH and DoQ alike, although DoQ runs its TLS inside QUIC.
    EXPECT_EQ(t.value("error_step", ""), "tls");
    EXPECT_EQ(t.value("error_kind", ""), "cert_untrusted");
  }
}

TEST_F(DriverRun, RewrittenNxdomainIsFlagged) {
  // The shared lab has no resolver that rewrites, and adding one there would change the counts and
  // rows other tests expect.
  Lab rewriting({{.id = "rewriter", .name = "Rewriter Lab", .group = "global", .ip = "127.0.0.25", .rewritesNx = true}});
  auto r = runTovarix({.args = {"--resolvers", rewriting.listFile(), "-p", "udp,tcp", "-n", "2", "--json"}});
  // A rewriting resolver still answers, so the run counts as a success and the finding shows only
  // as a flag on each target.
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  ASSERT_EQ(doc["results"].size(), 2u) << r.out;
  for (const auto& t : doc["results"]) EXPECT_EQ(t["nxdomain_rewritten"], true) << t.dump();
}

TEST_F(DriverRun, Doh3IsMeasuredWhereTheListMarksItAndAskedFor) {
  // Its own addresses: other test programs run labs at the same time.
  Lab h3({{.id = "h3", .name = "H3 Lab", .group = "global", .ip = "127.0.62.1", .doh = true, .doh3 = true},
          {.id = "h2", .name = "H2 Lab", .group = "global", .ip = "127.0.62.2", .doh = true}});
  // The report goes to a file so that standard output keeps the table and its "-v" lines; one run
  // then serves the checks of both.
  const std::string file = tempDir() + "/run.json";
  auto r = runTovarix({.args = {"--resolvers", h3.listFile(), "--no-system", "-p", "doh,doh3", "-n", "2", "-v", "-o",
                                "json", "--file", file}});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(slurp(file), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::map<std::string, json> got;
  for (const auto& t : doc["results"]) got[t["resolver"].get<std::string>() + "/" + t["proto"].get<std::string>()] = t;
  // Only the marked resolver has a DoH3 target.
  ASSERT_EQ(got.size(), 3u) << doc["results"].dump(1);
  const json& t = got["h3/doh3"];
  EXPECT_EQ(t["up"], true) << t.dump();
  EXPECT_EQ(t["url"], "https://dns.lab.test/dns-query") << t.dump();
  EXPECT_EQ(t.contains("samples_ms") ? t["samples_ms"].size() : 0u, 2u) << t.dump();
  EXPECT_GT(t.value("handshake_quic_ms", 0.0), 0) << t.dump();
  EXPECT_EQ(t.value("handshake_clock", ""), handshakeClock()) << t.dump();
  // The marked resolver's DoH replies advertise HTTP/3; the other's do not.
  EXPECT_EQ(got["h3/doh"].value("alt_svc_h3", false), true) << got["h3/doh"].dump();
  // The flag is absent, not false, when no HTTP/3 was advertised.
  EXPECT_FALSE(got["h2/doh"].contains("alt_svc_h3")) << got["h2/doh"].dump();
  EXPECT_NE(lineWith(r.out, " DoH3 ").find("DoH"), std::string::npos) << r.out;
  // The space after "DoH" matters: without it the search could stop at the resolver's DoH3 line.
  EXPECT_NE(lineWith(r.out, "H3 Lab DoH ").find("offers HTTP/3"), std::string::npos) << r.out;
}

// QUIC servers slow to answer a new connection, as a busy one is: the
// handshake shows the wait, the network's round trip does not, and the
// median splits into network and resolver without a remainder. UDP shows
// no handshake at all.
TEST_F(DriverRun, QuicNetworkRoundTripIsTheWholeConnectionsAndSplitsTheMedian) {
  constexpr Nanos kHandshakeDelay = 60 * kMillisecond;
  // Six rounds instead of the usual two give the median more samples to rest on. The delay applies
  // to the QUIC servers, so the UDP and TCP targets of the same resolver serve as the comparison.
  Lab slow({{.id = "slowhs", .name = "Slow Start", .group = "global", .ip = "127.0.64.1", .doh = true,
             .doq = true, .doh3 = true, .quicHandshakeDelay = kHandshakeDelay}});
  const std::string file = tempDir() + "/quic.json";
  auto r = runTovarix({.args = {"--resolvers", slow.listFile(), "--no-system", "-p", "udp,tcp,doq,doh3", "-n", "6",
                                "-v", "-o", "json", "--file", file}});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(slurp(file), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::map<std::string, json> got;
  for (const auto& t : doc["results"]) got[t["proto"]] = t;
  for (const char* proto : {"doq", "doh3"}) {
    SCOPED_TRACE(proto);
    const json& t = got[proto];
    ASSERT_EQ(t.value("up", false), true) << t.dump();
    // The delay is in nanoseconds, so dividing by 1e6 gives 60 ms. Only a lower bound is checked,
    // since a slow machine may add to it.
    EXPECT_GE(t.value("handshake_quic_ms", 0.0), static_cast<double>(kHandshakeDelay) / 1e6) << t.dump();
    ASSERT_TRUE(t.contains("network_ms") && t.contains("resolver_ms")) << t.dump();
    const double med = t["median_ms"], net = t["network_ms"], own = t["resolver_ms"];
    // Replies on loopback normally take far less than 60 ms, so a network figure that included the
    // handshake's wait would come out above the median.
    EXPECT_LE(net, med) << t.dump();
    EXPECT_GE(own, 0) << t.dump();
    // Each of the three figures may be off by 0.005 from rounding, together 0.015; the last 0.0001
    // covers floating point. For example 2.444 + 3.444 = 5.888 is reported as 2.44, 3.44 and 5.89,
    // which differ by 0.01.
    EXPECT_NEAR(net + own, med, 0.0151) << "three figures, each rounded to 0.01 ms\n" << t.dump();
  }
  EXPECT_FALSE(got["udp"].contains("handshake_ms")) << got["udp"].dump();
  EXPECT_TRUE(got["tcp"].contains("handshake_ms")) << got["tcp"].dump();
  const std::string udpLine = lineWith(r.out, "Slow Start UDP "), tcpLine = lineWith(r.out, "Slow Start TCP ");
  // Both lines must exist before they are compared: in two empty lines every search gives npos, so
  // the missing " hs " and the equal columns would pass by themselves.
  ASSERT_FALSE(udpLine.empty() || tcpLine.empty()) << r.out;
  EXPECT_EQ(udpLine.find(" hs "), std::string::npos) << udpLine;
  EXPECT_NE(tcpLine.find(" hs "), std::string::npos) << tcpLine;
  EXPECT_EQ(udpLine.find(" med "), tcpLine.find(" med ")) << "the columns stay aligned\n" << r.out;
}

// "fast" is in group global and "lossy" in cn, while the other two are in region. The set folds
// the several protocols of a resolver into one id.
TEST_F(DriverRun, GroupSelectsItsResolvers) {
  auto r = runTovarix({.args = whole({"--json", "-g", "cn,global"})});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::set<std::string> ids;
  for (const auto& t : doc["results"]) ids.insert(t["resolver"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"fast", "lossy"}));
}

TEST_F(DriverRun, ReportFileIsWrittenAndAnnounced) {
  // One way of asking for a report file. umask is set for the run, and mode is what the file's
  // permissions must be afterwards.
  struct fileCase {
    std::string what;
    std::vector<std::string> args;
    mode_t umask;
    std::string name;  // empty: the timestamped name
    std::string ext;
    mode_t mode;
    bool existing = false;  // a longer file of that name is there already
  };
  // A new file gets 0666 less the umask: 022 leaves 0644, 027 leaves 0640 and 0 leaves 0666. The
  // existing file was set to 0600 and must keep that, even though the umask of 0 would allow more.
  const std::vector<fileCase> kCases = {
      {"json under its timestamped name", {"-o", "json"}, 022, "", "json", 0644},
      {"md under --file", {"-o", "md", "--file", "report.md"}, 0, "report.md", "md", 0666},
      {"json over an older file, which keeps its mode", {"-o", "json", "--file", "report.md"}, 0, "report.md",
       "json", 0600, true},
      {"md in a subfolder", {"-o", "md", "--file", "sub/r.md"}, 027, "sub/r.md", "md", 0640},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The "Saved" line is compared with this path as text, so links in the temporary folder's path
    // are resolved first.
    const std::string cwd = fs::canonical(tempDir()).string();
    fs::create_directory(cwd + "/sub");
    if (c.existing) {
      // Far longer than the report, so that if the file were overwritten without being truncated,
      // a tail of x's would remain for the check below to find.
      std::ofstream(cwd + "/" + c.name) << std::string(100000, 'x');
      fs::permissions(cwd + "/" + c.name, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Taken on both sides of the run, because the stamp in the file name can be of any second in
    // between.
    const std::string before = localStamp();
    auto r = runTovarix({.args = quick(c.args), .cwd = cwd, .umask = c.umask});
    const std::string after = localStamp();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::string name = c.name;
    if (name.empty()) {
      // The default name can't be known beforehand, so it is picked out of the folder by its
      // prefix, and the pattern below then checks the rest of it.
      for (const auto& e : folderEntries(cwd))
        if (e.rfind("tovarix-", 0) == 0) name = e;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(name, m, std::regex("tovarix-(\\d{8}-\\d{6})\\." + c.ext))) << name;
      EXPECT_LE(before, m[1].str());
      EXPECT_GE(after, m[1].str());
    }
    const std::string path = cwd + "/" + name;
    ASSERT_TRUE(fs::exists(path)) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, c.mode);

    EXPECT_NE(r.out.find("Fast Lab"), std::string::npos) << "the table comes first:\n" << r.out;
    EXPECT_EQ(lastLine(r.out), "Saved: " + path);
    const std::string body = slurp(path);
    EXPECT_EQ(body.find("xxxx"), std::string::npos) << "an existing file is truncated";
    if (c.ext == "json") {
      json doc = json::parse(body, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << body;
      EXPECT_EQ(doc["results"][0]["resolver"], "fast");
      EXPECT_EQ(body.rfind("{\n  \"busy\"", 0), 0u) << body;
      EXPECT_TRUE(endsWith(body, "\n}\n")) << body;
    } else {
      EXPECT_NE(body.find("Fast Lab"), std::string::npos) << body;
    }
  }
}

TEST_F(DriverRun, SavedLineFollowsTheLanguage) {
  // The punctuation belongs to the prefix: English has a colon and a space, the others a
  // full-width colon with no space after it.
  const std::vector<std::pair<std::string, std::string>> kCases = {
      {"en", "Saved: "}, {"zh-CN", "已保存："}, {"zh-TW", "已儲存："}, {"ja", "保存先："}};
  for (const auto& [lang, prefix] : kCases) {
    SCOPED_TRACE(lang);
    const std::string cwd = fs::canonical(tempDir()).string();
    auto r = runTovarix({.args = quick({"-o", "md", "--file", "r.md", "--lang", lang}), .cwd = cwd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lastLine(r.out), prefix + cwd + "/r.md");
  }
}

TEST_F(DriverRun, NoReportFileWithoutOutputOrWithJson) {
  // Two rules: --json sends the report to standard output and overrides -o, and --file without -o
  // asks for no file.
  const std::vector<std::vector<std::string>> kCases = {
      {"--json", "-o", "json"},
      {"--json", "-o", "md", "--file", "r.md"},
      {"--file", "r.md"},
  };
  for (const auto& extra : kCases) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    const std::string cwd = tempDir();
    auto r = runTovarix({.args = quick(extra), .cwd = cwd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folderEntries(cwd).empty()) << ::testing::PrintToString(folderEntries(cwd));
    EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
    const bool jsonMode = extra[0] == "--json";
    // Standard output must parse as JSON exactly when --json was given; otherwise it holds the
    // table, which must not parse.
    EXPECT_EQ(json::parse(r.out, nullptr, false).is_discarded(), !jsonMode) << r.out;
  }
}

// Every measured run is kept in the state folder's history, unless the
// command line or the settings say not to; a file that is no history is
// never written, and the run still measures and prints.
TEST_F(DriverRun, EveryRunIsKeptUnlessToldNot) {
  const std::string home = tempDir();
  const std::string state = home + "/state", config = home + "/config";
  // Both folders are moved into a temporary one, so the counts start from nothing and the user's
  // own settings and history stay out of the test.
  const std::vector<std::string> env = {"XDG_STATE_HOME=" + state, "XDG_CONFIG_HOME=" + config};
  // Opens the store anew for each count, so it sees what the last run wrote. A store that can't be
  // opened or read counts as 0, which fails the checks below, as they all expect one run.
  const auto runsIn = [](const std::string& path) -> std::size_t {
    auto store = historyStore::open(path);
    if (!store) return 0;
    auto runs = store->runs({});
    return runs ? runs->size() : 0;
  };
  const std::string kept = state + "/tovarix/history.sqlite";

  auto r = runTovarix({.args = quick({}), .env = env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(runsIn(kept), 1u);
  auto store = historyStore::open(kept);
  ASSERT_TRUE(store) << store.error().text;
  auto runs = store->runs({});
  ASSERT_TRUE(runs && runs->size() == 1);
  // The list of runs supplies the id, and run() then loads that run with its targets.
  auto whole = store->run(runs->front().id);
  ASSERT_TRUE(whole) << whole.error().text;
  ASSERT_EQ(whole->targets.size(), 1u);
  EXPECT_EQ(whole->targets[0].resolverId, "fast");
  EXPECT_TRUE(whole->targets[0].m.up);
  EXPECT_EQ(whole->targets[0].m.cached.size(), 2u);

  ASSERT_EQ(runTovarix({.args = quick({"--no-history"}), .env = env}).status, 0);
  EXPECT_EQ(runsIn(kept), 1u) << "--no-history";
  std::filesystem::create_directories(config + "/tovarix");
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before the program starts.
  std::ofstream(config + "/tovarix/config.json") << "{\"history\": false}\n";
  ASSERT_EQ(runTovarix({.args = quick({}), .env = env}).status, 0);
  EXPECT_EQ(runsIn(kept), 1u) << "\"history\": false";
  // Removed so that the runs after this one are not governed by "history": false.
  std::filesystem::remove(config + "/tovarix/config.json");

  const std::string other = home + "/other.sqlite";
  ASSERT_EQ(runTovarix({.args = quick({"--history-file", other}), .env = env}).status, 0);
  EXPECT_EQ(runsIn(other), 1u);
  // A history file given on the command line takes the place of the default one; the run isn't
  // written to both.
  EXPECT_EQ(runsIn(kept), 1u);

  const std::string foreign = home + "/notes.txt";
  const std::string text = "not a database, and it stays so\n";
  std::ofstream(foreign) << text;
  r = runTovarix({.args = quick({"--history-file", foreign}), .env = env});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Fast Lab"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("tovarix: history not recorded: ", 0), 0u) << r.err;
  // Exactly one line break means one line of warning and nothing after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(slurp(foreign), text);
}

// Kept runs come back as a trend of this network: on the terminal, as a
// file of each format and as JSON alone; a run again and again adds one
// line per run and ends in the trend.
TEST_F(DriverRun, HistoryShowsTheTrendOfKeptRuns) {
  const std::string home = tempDir();
  const std::string cwd = fs::canonical(tempDir()).string();
  const std::vector<std::string> env = {"XDG_STATE_HOME=" + home + "/state"};
  // The two runs give the trend its data, and the count at the end of the test builds on them.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(runTovarix({.args = quick({}), .env = env}).status, 0);

  auto shown = runTovarix({.args = {"--history", "--offline"}, .env = env});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("Fast Lab"), std::string::npos) << shown.out;

  for (const auto& format : {"md", "html", "csv", "json"}) {
    SCOPED_TRACE(format);
    const std::string file = std::string("trend.") + format;
    auto r = runTovarix({.args = {"--history", "--offline", "-o", format, "--file", file}, .cwd = cwd, .env = env});
    ASSERT_EQ(r.status, 0) << r.err;
    // The path as the program writes it (a Windows one under wine).
    EXPECT_EQ(lastLine(r.out).rfind("Saved: ", 0), 0u) << r.out;
    EXPECT_TRUE(endsWith(lastLine(r.out), file)) << r.out;
    EXPECT_NE(slurp(cwd + "/" + file).find("Fast Lab"), std::string::npos);
  }
  // The chart is checked only in the HTML trend; the loop above asks of each format just that it
  // names the resolver.
  EXPECT_NE(slurp(cwd + "/trend.html").find("<svg"), std::string::npos);

  auto asJson = runTovarix({.args = {"--history", "--offline", "--json"}, .env = env});
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  EXPECT_FALSE(json::parse(asJson.out, nullptr, false).is_discarded()) << asJson.out;

  auto all = runTovarix({.args = {"--history", "--all-networks"}, .env = env});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("Fast Lab"), std::string::npos) << all.out;
  auto none = runTovarix({.args = {"--history", "--network", "no such place"}, .env = env});
  // A network name that matches nothing is a usage error with status 2, unlike an empty history,
  // which ends with 0.
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("tovarix: --network \"no such place\" matches no network", 0), 0u) << none.err;

  auto again = runTovarix({.args = quick({"--every", "1m", "--repeat", "1", "--offline"}), .env = env});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(std::regex_search(again.out, std::regex("^[0-9]{2}:[0-9]{2}  Fastest: Fast Lab"))) << again.out;
  // The search starts at the first line break, so the "Fastest" line itself, which also names Fast
  // Lab, can't satisfy it.
  EXPECT_NE(again.out.find("Fast Lab", again.out.find('\n')), std::string::npos) << "the trend follows\n" << again.out;
  auto store = historyStore::open(home + "/state/tovarix/history.sqlite");
  ASSERT_TRUE(store) << store.error().text;
  auto runs = store->runs({});
  ASSERT_TRUE(runs);
  // Two runs from the start and one from --every with --repeat 1. The --history calls in between
  // only read and add none.
  EXPECT_EQ(runs->size(), 3u);
}

// No history is a clear line, not an error; a file that is no history is
// said, left alone, and moved aside only on request.
TEST_F(DriverRun, HistoryOfNothingAndOfAForeignFile) {
  const std::string home = tempDir();
  const std::vector<std::string> env = {"XDG_STATE_HOME=" + home + "/state"};
  // The state folder doesn't exist yet at this point, so both reading and pruning have to cope
  // with no store at all, and neither may create one.
  auto empty = runTovarix({.args = {"--history", "--offline"}, .env = env});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out, "");
  EXPECT_FALSE(fs::exists(home + "/state/tovarix/history.sqlite")) << "reading made no file";
  auto prune = runTovarix({.args = {"--history-prune"}, .env = env});
  EXPECT_EQ(prune.status, 0) << prune.err;
  EXPECT_FALSE(fs::exists(home + "/state/tovarix/history.sqlite"));

  const std::string foreign = home + "/notes.txt";
  const std::string text = "not a database, and it stays so\n";
  std::ofstream(foreign) << text;
  auto r = runTovarix({.args = {"--history", "--offline", "--history-file", foreign}, .env = env});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("tovarix: history not readable: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("--history-reset"), std::string::npos) << r.err;
  // Pruning would write to the file, so it must refuse a foreign one just as reading does; the
  // comparison that follows shows the text unchanged after both.
  r = runTovarix({.args = {"--history-prune", "--history-file", foreign}, .env = env});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(foreign), text);

  r = runTovarix({.args = {"--history-reset", "--history-file", foreign}, .env = env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(foreign));
  std::string moved;
  // The end of the new name isn't known beforehand, so the file is found by the part before it.
  // Its content must be the old text, which shows it was moved and not rewritten.
  for (const auto& name : folderEntries(home))
    if (name.rfind("notes.txt.bad-", 0) == 0) moved = name;
  ASSERT_NE(moved, "") << ::testing::PrintToString(folderEntries(home));
  EXPECT_EQ(slurp(home + "/" + moved), text);
  EXPECT_NE(r.out.find(moved), std::string::npos) << r.out;
}

TEST_F(DriverRun, UncreatableReportFileFailsWithOne) {
  // The folder "missing" is never created. The program must not make it either: it reports the
  // path on standard error and ends with status 1.
  const std::string path = tempDir() + "/missing/r.md";
  auto r = runTovarix({.args = quick({"-o", "md", "--file", path})});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("tovarix: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DriverRun, CompareWithAnEarlierReport) {
  const std::string cwd = fs::canonical(tempDir()).string();
  auto first = runTovarix({.args = whole({"-o", "json", "--file", "first.json"}), .cwd = cwd});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.find("Change"), std::string::npos) << "no column without --compare\n" << first.out;

  // The earlier report is named relative to the working folder here and by its full path in the
  // JSON run below, so both forms are covered.
  auto table = runTovarix({.args = whole({"--compare", "first.json"}), .cwd = cwd});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.find('\33'), std::string::npos) << table.out;
  EXPECT_TRUE(std::regex_search(table.out, std::regex("\n +# +DNS +UDP +TCP +DoT +Uncached +Edge +DNSSEC +ECS +Change\n")))
      << table.out;
  // Every live resolver was measured before too; the dead one has nothing to compare.
  for (const char* name : {"Fast Lab", "Unbound Lab", "Lossy Lab"})
    EXPECT_TRUE(std::regex_search(lineWith(table.out, name), std::regex("(\u2212|\\+)[0-9.]+$|  0\\.0$")))
        << name << ": " << lineWith(table.out, name);
  // A dash in the last cell, Change, stands for nothing to compare. It is a different character
  // from the minus sign that marks a faster result in the pattern above.
  EXPECT_EQ(words(lineWith(table.out, "Dead Lab")).back(), "–") << table.out;

  auto second = runTovarix({.args = whole({"--json", "--compare", cwd + "/first.json"}), .cwd = cwd});
  ASSERT_EQ(second.status, 0) << second.err;
  json before = json::parse(slurp(cwd + "/first.json"), nullptr, false);
  json after = json::parse(second.out, nullptr, false);
  ASSERT_FALSE(before.is_discarded() || after.is_discarded()) << second.out;
  std::map<std::pair<std::string, std::string>, json> then;
  for (const auto& t : before["results"]) then[{t["resolver"], t["proto"]}] = t;
  for (const auto& t : after["results"]) {
    // A pair the first run didn't have gets an empty json inserted here, in which contains finds
    // nothing, so it is treated like a target without a median.
    const json& old = then[{t["resolver"], t["proto"]}];
    SCOPED_TRACE(t.dump());
    // The earlier median must be carried over unchanged, and a target that had none, like the dead
    // one, must not get the key. The bare if and else around these macros work because GoogleTest
    // builds them to be used as single statements.
    if (old.contains("median_ms")) EXPECT_EQ(t["earlier_median_ms"], old["median_ms"]);
    else EXPECT_FALSE(t.contains("earlier_median_ms"));
  }
}

}  // namespace
}  // namespace tovarix::testing
