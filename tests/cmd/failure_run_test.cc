// Whole runs against lab resolvers that fail on purpose: what -v and JSON say
// of each failure, and the verdicts about the network the summary draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab.h"
#include "support/dns_answer.h"
#include "support/paths.h"

namespace tovarix::testing {
namespace {

using nlohmann::json;

// Plain DNS on port 53 answers everywhere; the encrypted ports fail. The
// addresses are their own: other test programs run labs at the same time.
const std::vector<labResolver> kFaulty = {
    {.id = "ok", .name = "Working Lab", .group = "global", .ip = "127.0.60.1", .dot = true, .doh = true, .doq = true},
    // A network that drops port 853, TCP and UDP alike.
    {.id = "blk1", .name = "Blocked One", .group = "global", .ip = "127.0.60.2", .dot = true, .doq = true,
     .dotFault = Fault::dropTcp, .doqFault = Fault::dropUdp},
    {.id = "blk2", .name = "Blocked Two", .group = "global", .ip = "127.0.60.3", .dot = true, .doq = true,
     .dotFault = Fault::dropTcp, .doqFault = Fault::dropUdp},
    {.id = "blk3", .name = "Blocked Three", .group = "global", .ip = "127.0.60.4", .dot = true, .doq = true,
     .dotFault = Fault::dropTcp, .doqFault = Fault::dropUdp},
    // Nothing listens on TCP 53 or 853: connects are refused.
    {.id = "ref1", .name = "Refused One", .group = "region", .ip = "127.0.60.5", .dot = true, .tcp = false,
     .dotFault = Fault::closed},
    {.id = "ref2", .name = "Refused Two", .group = "region", .ip = "127.0.60.6", .dot = true, .tcp = false,
     .dotFault = Fault::closed},
    {.id = "ref3", .name = "Refused Three", .group = "region", .ip = "127.0.60.7", .dot = true, .tcp = false,
     .dotFault = Fault::closed},
    // TLS reset right after the ClientHello, each resolver under its own name.
    {.id = "flt1", .name = "Filtered One", .group = "cn", .ip = "127.0.60.8", .dot = true, .doh = true,
     .host = "f1.lab.test", .dotFault = Fault::reset, .dohFault = Fault::reset},
    {.id = "flt2", .name = "Filtered Two", .group = "cn", .ip = "127.0.60.9", .dot = true, .doh = true,
     .host = "f2.lab.test", .dotFault = Fault::reset, .dohFault = Fault::reset},
    // One server each that gets something else wrong.
    {.id = "name", .name = "Other Name", .group = "region", .ip = "127.0.60.10", .dot = true,
     .host = "dns.other.example"},
    {.id = "alert", .name = "Alerting", .group = "region", .ip = "127.0.60.11", .dot = true, .dotFault = Fault::alert},
    {.id = "forbid", .name = "Forbidding", .group = "region", .ip = "127.0.60.12", .doh = true, .dohStatus = 403},
    {.id = "broken", .name = "Broken", .group = "region", .ip = "127.0.60.13", .doh = true, .dohStatus = 500},
    {.id = "alpn", .name = "Other Protocol", .group = "region", .ip = "127.0.60.14", .doq = true, .doqAlpn = "h3"},
};

// Lines of s that hold part.
std::vector<std::string> linesWith(const std::string& s, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

class FailureRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab_ = new Lab(kFaulty); }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  static programRun run(const std::string& ids, const std::string& protos, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--resolvers", lab_->listFile(), "--no-system", "-r", ids, "-p", protos,
                                     "-n",          "2",              "-t",          "1s"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runTovarix({.args = args});
  }

  static Lab* lab_;
};

Lab* FailureRun::lab_ = nullptr;

TEST_F(FailureRun, EachFailureNamesItsStepAndKind) {
  const std::string file = tempDir() + "/run.json";
  auto r = run("blk1,ref1,flt1,name,alert,forbid,broken,alpn", "tcp,dot,doh,doq",
               {"-v", "-o", "json", "--file", file});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(slurp(file), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::map<std::string, json> got;
  for (const auto& t : doc["results"]) got[t["resolver"].get<std::string>() + "/" + t["proto"].get<std::string>()] = t;

  struct Case {
    std::string target, step, kind, detail;  // detail "": not given
    std::string verbose;                     // what the -v line says of it
  };
  // Wine hands a reset connection's reader an end of stream: "closed".
  const std::string reset = underWine() ? "closed" : "reset";
  const std::string resetText = underWine() ? "TLS: closed early" : "TLS: reset";
  const Case cases[] = {
      {"blk1/dot", "connect", "timed_out", "", "connect: timed out"},
      {"blk1/doq", "connect", "timed_out", "", "connect: timed out"},
      {"ref1/tcp", "connect", "refused", "", "connect: refused"},
      {"ref1/dot", "connect", "refused", "", "connect: refused"},
      {"flt1/dot", "tls", reset, "", resetText},
      {"flt1/doh", "tls", reset, "", resetText},
      {"name/dot", "tls", "cert_name", "dns.other.example", "TLS: certificate name mismatch (dns.other.example)"},
      {"alert/dot", "tls", "tls_alert", "handshake_failure", "TLS: TLS alert (handshake_failure)"},
      {"forbid/doh", "http", "http_status", "403", "HTTP: status 403"},
      {"broken/doh", "http", "http_status", "500", "HTTP: status 500"},
      {"alpn/doq", "tls", "alpn", "no_application_protocol", "TLS: protocol not offered (no_application_protocol)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(got.count(c.target)) << doc["results"].dump(1);
    const json& t = got[c.target];
    EXPECT_EQ(t["up"], false) << t.dump();
    EXPECT_EQ(t.value("error_step", ""), c.step) << t.dump();
    EXPECT_EQ(t.value("error_kind", ""), c.kind) << t.dump();
    if (!c.detail.empty()) {
      EXPECT_EQ(t.value("error_detail", ""), c.detail) << t.dump();
    }
    const std::string name = t["name"];
    bool said = false;
    for (const auto& line : linesWith(r.out, c.verbose)) said = said || line.rfind("  " + name + " ", 0) == 0;
    EXPECT_TRUE(said) << "no -v line names " << c.verbose << "\n" << r.out;
  }
  // One target of each kind is never a verdict.
  for (const char* v : {"looks blocked", "is refused", "filtered by name", "works here"})
    EXPECT_TRUE(linesWith(r.out, v).empty()) << r.out;
}

TEST_F(FailureRun, VerdictsWhenEveryTargetFailsAlikeAndOthersAnswer) {
  struct Case {
    const char* name;
    std::string ids, protos;
    std::vector<std::string> verdicts;  // every line the summary must give, and no other verdict
    std::string works;                  // the protocol named by the "works here" line; "": no such line
  };
  using lines = std::vector<std::string>;
  const Case cases[] = {
      {"port 853 dropped",
       "blk1,blk2,blk3",
       "udp,dot,doq",
       {"DoT (TCP 853) looks blocked: all 3 timed out at connect; 3 answered over UDP",
        "DoQ (UDP 853) looks blocked: all 3 timed out at connect; 3 answered over UDP"},
       "DNS (UDP 53) works here"},
      {"TCP refused",
       "ref1,ref2,ref3",
       "udp,tcp,dot",
       {"DNS (TCP 53) is refused: all 3 connections refused; 3 answered over UDP",
        "DoT (TCP 853) is refused: all 3 connections refused; 3 answered over UDP"},
       "DNS (UDP 53) works here"},
      {"TLS reset by name",
       "flt1,flt2,ok",
       "dot,doh",
       underWine() ? lines{} : lines{"TLS to f1.lab.test and 1 more reset at ClientHello: filtered by name"},
       underWine() ? "" : "works here"},
      // One DoT target works: the port is not blocked.
      {"one of four answers", "blk1,blk2,blk3,ok", "udp,dot", {}, ""},
      // Two targets are too few to speak for a network.
      {"too few", "ref1,ref2", "udp,tcp", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.ids, c.protos);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& v : c.verdicts) EXPECT_EQ(linesWith(r.out, v).size(), 1u) << v << "\n" << r.out;
    std::size_t said = 0;
    for (const char* v : {"looks blocked", "is refused", "filtered by name"}) said += linesWith(r.out, v).size();
    EXPECT_EQ(said, c.verdicts.size()) << r.out;
    const auto works = linesWith(r.out, "works here");
    if (c.works.empty()) {
      EXPECT_TRUE(works.empty()) << r.out;
    } else {
      ASSERT_EQ(works.size(), 1u) << r.out;
      EXPECT_NE(works[0].find(c.works), std::string::npos) << r.out;
    }
  }
}

// Servers that misbehave after the connection is up, each in its own way,
// on UDP, TCP and DoT alike: every other query, so targets get past the
// connect phase and meet it in the rounds too.
handlerFn everyOther(handlerFn bad) {
  auto n = std::make_shared<std::atomic<int>>(0);
  return [n, bad](const received& q) {
    if (n->fetch_add(1) % 2 == 0) return reaction{.spec = {.answers = {recA("192.0.2.1")}}};
    return bad(q);
  };
}
reaction garbage(const received&) { return {.raw = Bytes(300, 0xa5)}; }
reaction oversized(const received&) {
  reaction r;
  for (int i = 0; i < 300; ++i) r.spec.answers.push_back(recTXT("\"" + std::string(200, 'x') + "\""));
  return r;
}
reaction otherId(const received&) { return {.spec = {.answers = {recA("192.0.2.1")}, .id = 4242}, .closeAfter = true}; }
reaction cutShort(const received&) { return {.spec = {.answers = {recA("192.0.2.1")}, .cutAnswer = 0}}; }
reaction tooSlow(const received&) { return {.delay = 3 * kSecond}; }
reaction silent(const received&) { return {.silent = true}; }
reaction trickled(const received&) {
  return {.spec = {.answers = {recA("192.0.2.1")}}, .trickle = 20 * kMillisecond};
}

TEST_F(FailureRun, MisbehavingServersNeverHangARun) {
  const std::vector<labResolver> bad = {
      {.id = "m1", .name = "Garbage", .group = "global", .ip = "127.0.61.1", .dot = true, .handler = everyOther(garbage)},
      {.id = "m2", .name = "Oversized", .group = "global", .ip = "127.0.61.2", .dot = true, .handler = everyOther(oversized)},
      {.id = "m3", .name = "Other ID", .group = "global", .ip = "127.0.61.3", .dot = true, .handler = everyOther(otherId)},
      {.id = "m4", .name = "Cut Short", .group = "global", .ip = "127.0.61.4", .dot = true, .handler = everyOther(cutShort)},
      {.id = "m5", .name = "Too Slow", .group = "global", .ip = "127.0.61.5", .dot = true, .handler = everyOther(tooSlow)},
      {.id = "m6", .name = "Silent", .group = "global", .ip = "127.0.61.6", .dot = true, .handler = everyOther(silent)},
      {.id = "m7", .name = "Trickled", .group = "global", .ip = "127.0.61.7", .dot = true, .handler = everyOther(trickled)},
  };
  Lab misbehaving(bad);
  // Once by default; TOVARIX_HANG_RUNS repeats it to catch a rare hang.
  int runs = 1;
  if (const char* n = std::getenv("TOVARIX_HANG_RUNS")) runs = std::max(1, std::atoi(n));
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const auto start = std::chrono::steady_clock::now();
    auto r = runTovarix({.args = {"--resolvers", misbehaving.listFile(), "--no-system", "-p", "udp,tcp,dot", "-n",
                                  "3", "-t", "1s"}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    // Every wait ends by the 1 s timeout: a few rounds of it at most.
    EXPECT_LT(took, std::chrono::seconds(30)) << r.out;
    EXPECT_NE(r.out.find("Garbage"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tovarix::testing
