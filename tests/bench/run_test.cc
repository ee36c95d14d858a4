// Whole runs against the loopback lab: every field of every target, the
// round schedule, progress, the probe's outcomes, DNSSEC against a real
// validator and an interrupt in the middle of the rounds.
#include "bench/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "bench/stats.h"
#include "support/edge_server.h"
#include "support/lab.h"
#include "support/lab_dnssec.h"
#include "support/paths.h"
#include "support/scoped_env.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::Lab;
using testing::labOpts;
using testing::Probe;
using testing::received;

// Generous enough for sanitizer builds on a busy machine; every silent
// query costs this much, so the lossy and silent resolvers set the pace.
constexpr Nanos kTimeout = kSecond;

runOpts opts(std::vector<std::string> ids, std::vector<Proto> protos, std::int64_t rounds = 10) {
  runOpts o;
  o.resolvers = std::move(ids);
  o.protos = std::move(protos);
  o.rounds = rounds;
  o.timeout = kTimeout;
  return o;
}

std::string key(const target& t) { return (t.r ? t.r->ID : "?") + "/" + std::string(protoId(t.proto)); }

// Every progress call, for the totals and the last value.
struct Ticks {
  std::mutex mu;
  std::vector<std::int64_t> done;
  std::int64_t total = -1;
  std::map<std::string, int> perTarget;
  progressFn fn() {
    return [this](std::int64_t d, std::int64_t tot, const target& t) {
      std::lock_guard lock(mu);
      done.push_back(d);
      total = tot;
      ++perTarget[key(t)];
    };
  }
  std::int64_t last() {
    std::lock_guard lock(mu);
    return done.empty() ? 0 : *std::max_element(done.begin(), done.end());
  }
};

struct Want {
  const char* key;
  bool up;
  const char* err;
  std::int64_t sent, lost;
  std::size_t cached, uncached;
  bool nx;
  int dnssec, ecs;
  const char* egress;
};

TEST(Run, FillsEveryFieldOfEveryTarget) {
  Lab lab;
  lab.setOrigin("/meta", HttpReply{.body = R"({"asn":64500,"asOrganization":"Lab Net","city":"Labville","country":"NL"})"});
  Ticks ticks;
  auto res = run(Context::background(), lab.lst(), {}, ticks.fn(),
                 opts({"normal", "slow", "lossy", "silent", "rewrite", "servfail", "ecs", "refused", "badtls", "nohost"},
                      {Proto::udp, Proto::tcp, Proto::dot, Proto::doh, Proto::doq}));

  const Want wants[] = {
      {"normal/udp", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.40"},
      {"normal/tcp", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.40"},
      {"normal/dot", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.40"},
      {"normal/doh", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.40"},
      {"slow/udp", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.41"},
      {"slow/tcp", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.41"},
      {"slow/dot", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.41"},
      {"slow/doh", true, "", 15, 0, 10, 5, false, 0, 0, "127.0.0.41"},
      // Drops every uncached query and the bogus name: a third lost, DNSSEC undetermined.
      {"lossy/udp", true, "", 15, 5, 10, 0, false, -1, 0, "127.0.0.42"},
      {"lossy/tcp", true, "", 15, 5, 10, 0, false, -1, 0, "127.0.0.42"},
      {"lossy/dot", true, "", 15, 5, 10, 0, false, -1, 0, "127.0.0.42"},
      {"silent/udp", false, "timeout", 0, 0, 0, 0, false, -1, -1, ""},
      {"silent/tcp", false, "timeout", 0, 0, 0, 0, false, -1, -1, ""},
      {"silent/dot", false, "timeout", 0, 0, 0, 0, false, -1, -1, ""},
      {"silent/doh", false, "timeout", 0, 0, 0, 0, false, -1, -1, ""},
      {"rewrite/udp", true, "", 15, 0, 10, 5, true, 0, 0, "127.0.0.44"},
      {"rewrite/tcp", true, "", 15, 0, 10, 5, true, 0, 0, "127.0.0.44"},
      {"rewrite/doq", true, "", 15, 0, 10, 5, true, 0, -1, ""},  // the DoQ server has no TXT
      // SERVFAIL is an answer: samples, no loss, no validation.
      {"servfail/udp", true, "", 15, 0, 10, 5, false, 0, -1, ""},
      {"servfail/tcp", true, "", 15, 0, 10, 5, false, 0, -1, ""},
      {"ecs/udp", true, "", 15, 0, 10, 5, false, 0, 1, "127.0.0.46"},
      {"ecs/tcp", true, "", 15, 0, 10, 5, false, 0, 1, "127.0.0.46"},
      {"ecs/doh", true, "", 15, 0, 10, 5, false, 0, 1, "127.0.0.46"},
      {"refused/udp", false, "refused", 0, 0, 0, 0, false, -1, -1, ""},
      {"refused/tcp", false, "refused", 0, 0, 0, 0, false, -1, -1, ""},
      {"badtls/dot", false, "tls", 0, 0, 0, 0, false, -1, -1, ""},
      {"nohost/dot", false, "lookup", 0, 0, 0, 0, false, -1, -1, ""},
      {"nohost/doh", false, "lookup", 0, 0, 0, 0, false, -1, -1, ""},
  };
  ASSERT_EQ(res->targets.size(), std::size(wants));
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const Want& w = wants[i];
    const target& t = *res->targets[i];
    SCOPED_TRACE(w.key);
    ASSERT_EQ(key(t), w.key) << "build order";
    EXPECT_EQ(t.up, w.up);
    EXPECT_EQ(t.err, w.err);
    EXPECT_EQ(t.sent, w.sent);
    EXPECT_EQ(t.lost, w.lost);
    EXPECT_EQ(t.cached.size(), w.cached);
    EXPECT_EQ(t.uncached.size(), w.uncached);
    EXPECT_EQ(t.nxRewrite, w.nx);
    EXPECT_EQ(t.dnssec, w.dnssec);
    EXPECT_EQ(t.ecs, w.ecs);
    EXPECT_EQ(t.egress, w.egress);
    // Set-up time: none for UDP, none when the connect itself failed.
    const bool connected = t.err != "lookup" && t.err != "refused" && t.err != "tls" && key(t) != "silent/doh";
    if (t.proto == Proto::udp || !connected) EXPECT_EQ(t.hsParts.total, 0);
    else EXPECT_GT(t.hsParts.total, 0);
    EXPECT_EQ(t.c == nullptr, t.err == "lookup") << "only a target without an address gets no client";
    if (t.err == "lookup") { EXPECT_EQ(t.ip, ""); }
    for (Nanos s : t.cached) EXPECT_GT(s, 0);
  }
  for (const auto& t : res->targets) {
    if (t->r->ID == "slow") { EXPECT_GE(median(*t), 20 * kMillisecond) << key(*t); }
  }

  EXPECT_EQ(res->fam, "IPv4");
  EXPECT_FALSE(res->intercept);
  EXPECT_FALSE(res->inject);
  ASSERT_TRUE(res->from);
  EXPECT_EQ(res->from->ASN, 64500);
  EXPECT_EQ(res->from->Org, "Lab Net");
  EXPECT_EQ(res->from->City, "Labville");
  EXPECT_EQ(res->from->Country, "NL");
  auto names = res->names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mail.lab.test", "shop.lab.test", "www.lab.test"}));

  // Progress: every target accounts for rounds + 2 ticks; those that never
  // came up tick once and the rest is added silently.
  const std::int64_t n = static_cast<std::int64_t>(res->targets.size());
  EXPECT_EQ(ticks.total, n * 12);
  EXPECT_EQ(ticks.last(), n * 12);
  for (const auto& t : res->targets) EXPECT_EQ(ticks.perTarget[key(*t)], t->up ? 12 : 1) << key(*t);
  std::int64_t upCount = std::count_if(res->targets.begin(), res->targets.end(), [](auto& t) { return t->up; });
  EXPECT_EQ(static_cast<std::int64_t>(ticks.done.size()), upCount * 12 + (n - upCount));

  // The schedule as one resolver saw it over UDP: warm-up in name order, then
  // names in turn with an uncached name on even rounds, then the checks and
  // the edge names, none of which counts as sent.
  std::vector<std::string> want(res->names.begin(), res->names.end());
  for (int j = 0; j < 10; ++j) {
    want.push_back(res->names[j % 3]);
    if (j % 2 == 0) want.push_back("<nx>");
  }
  want.insert(want.end(), {testing::kLabBad, testing::kLabGood, testing::kLabECS});
  want.insert(want.end(), std::begin(testing::kLabEdgeNames), std::end(testing::kLabEdgeNames));
  want.push_back(testing::kLabEdgeBase);
  std::vector<std::string> got;
  for (const auto& q : lab.log("normal")) {
    if (q.transport != "udp") continue;
    std::string name = q.q.name.substr(0, q.q.name.size() - 1);
    got.push_back(testing::underZone(name, testing::kLabNXZone) ? "<nx>" : name);
  }
  EXPECT_EQ(got, want);

  // A target that connects but answers no warm-up takes no part afterwards.
  int silentTCP = 0;
  for (const auto& q : lab.log("silent")) silentTCP += q.transport == "tcp";
  EXPECT_EQ(silentTCP, 3);
}

TEST(Run, NoTargetsNoProgress) {
  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  Ticks ticks;
  auto res = run(Context::background(), lab.lst(), {}, ticks.fn(), opts({"servfail", "refused"}, {Proto::doh}));
  EXPECT_TRUE(res->targets.empty());
  EXPECT_TRUE(ticks.done.empty());
  EXPECT_FALSE(res->from) << "the origin services are down";
}

TEST(Run, InterruptInRoundFourWindsDown) {
  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  Context ctx = Context::background().withCancel();
  std::atomic<int> tcpQueries{0};
  std::atomic<Nanos> cancelledAt{0};
  // Over TCP: 3 warm-up queries, then rounds 0-3 send 2+1+2+1, so the tenth
  // query is round 4's cached one. It cancels the run and is held.
  lab.setHandler("normal", [&](const received& q) {
    auto act = testing::labAnswer(q, "127.0.0.40");
    if (q.transport == "tcp" && tcpQueries.fetch_add(1) == 9) {
      cancelledAt = monoNow();
      ctx.cancel();
      act.delay = 3 * kSecond;
    }
    return act;
  });
  Ticks ticks;
  auto res = run(ctx, lab.lst(), {}, ticks.fn(), opts({"normal", "slow"}, {Proto::tcp, Proto::udp}));
  const Nanos windDown = monoNow() - cancelledAt.load();
  ASSERT_GT(cancelledAt.load(), 0);
  EXPECT_LT(windDown, 500 * kMillisecond) << "the run returns promptly";

  ASSERT_EQ(res->targets.size(), 4u);
  for (const auto& t : res->targets) {
    SCOPED_TRACE(key(*t));
    EXPECT_TRUE(t->up);
    EXPECT_LE(t->sent, 8) << "rounds 5-9 never started";
    EXPECT_EQ(t->dnssec, -1) << "check queries fail";
    EXPECT_EQ(t->ecs, -1);
  }
  const target& held = *res->targets[0];
  ASSERT_EQ(key(held), "normal/tcp");
  EXPECT_EQ(held.sent, 8);
  EXPECT_EQ(held.lost, 2) << "round 4's cached query and its uncached one";
  EXPECT_EQ(tcpQueries.load(), 10) << "nothing asked over TCP after the interrupt";

  // Connect, five rounds and the check phase ticked; rounds 5-9 did not.
  EXPECT_EQ(ticks.done.size(), 4u * 7);
  EXPECT_EQ(ticks.last(), 4 * 7);
  EXPECT_EQ(ticks.total, 4 * 12);

  // Every client closed: the servers see their connections end (the held one
  // once its server thread wakes up).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((lab.find("normal")->dns->openConns() || lab.find("slow")->dns->openConns()) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lab.find("normal")->dns->openConns(), 0);
  EXPECT_EQ(lab.find("slow")->dns->openConns(), 0);
}

TEST(Run, ProbeOutcomes) {
  struct Case { Probe probe; std::vector<Proto> protos; bool intercept, inject; };
  const Case cases[] = {
      {Probe::none, {Proto::udp}, false, false},
      {Probe::intercept, {Proto::udp}, true, false},
      {Probe::tcpOnly, {Proto::tcp}, true, false},
      {Probe::inject, {Proto::udp}, false, true},
      {Probe::intercept, {Proto::dot, Proto::doh}, false, false},  // no plain protocol: no probe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.probe));
    Lab lab({.probe = c.probe, .bootstrap = false, .origin = false, .doq = false});
    auto res = run(Context::background(), lab.lst(), {}, nullptr, opts({"normal"}, c.protos, 2));
    EXPECT_EQ(res->intercept, c.intercept);
    EXPECT_EQ(res->inject, c.inject);
    if (c.protos[0] == Proto::dot) { EXPECT_TRUE(lab.probeLog().empty()); }
  }
}

TEST(Run, DnssecAgainstARealValidator) {
  testing::LabDnssec validator;
  ASSERT_TRUE(validator.running());
  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  auto res = run(Context::background(), lab.lst(), {}, nullptr,
                 opts({"normal", "servfail", "lossy", "dnssec"}, {Proto::udp, Proto::tcp, Proto::dot, Proto::doh}, 2));
  std::map<std::string, int> want = {
      {"dnssec/udp", 1},  {"dnssec/tcp", 1},   {"dnssec/dot", 1},   {"dnssec/doh", 1},
      {"normal/udp", 0},  {"normal/tcp", 0},   {"normal/dot", 0},   {"normal/doh", 0},
      {"servfail/udp", 0}, {"servfail/tcp", 0}, {"lossy/udp", -1},  {"lossy/tcp", -1}, {"lossy/dot", -1},
  };
  ASSERT_EQ(res->targets.size(), want.size());
  for (const auto& t : res->targets) {
    EXPECT_TRUE(t->up) << key(*t) << " " << t->err;
    EXPECT_EQ(t->dnssec, want[key(*t)]) << key(*t);
    if (t->r->ID == "dnssec") { EXPECT_EQ(t->egress, "127.0.0.50") << key(*t); }
  }
  // A failed bad-name query skips the good name.
  for (const auto& q : lab.log("lossy")) EXPECT_NE(q.q.name, std::string(testing::kLabGood) + ".");
}

}  // namespace
}  // namespace tovarix

namespace tovarix {
namespace {

// Certificates are parsed before the connect phase: once the first target
// has connected, the CA file is gone, and every later handshake (all three
// TLS stacks, one target at a time) still verifies. The process is fresh,
// so nothing was loaded before this run.
TEST(RunFreshProcess, TrustIsLoadedBeforeTheConnectPhase) {
  namespace fs = std::filesystem;
  const fs::path ca = fs::path(testing::tempDir()) / "ca.pem";
  fs::copy_file(testing::caFile(), ca, fs::copy_options::overwrite_existing);
  testing::ScopedEnv env;
  env.set("SSL_CERT_FILE", ca.string());

  Lab lab;
  std::atomic<bool> removed{false};
  progressFn onTick = [&](std::int64_t, std::int64_t, const target&) {
    if (!removed.exchange(true)) fs::remove(ca);
  };
  runOpts o = opts({"normal", "rewrite", "badtls"}, {Proto::dot, Proto::doh, Proto::doq}, 2);
  o.conc = 1;
  auto res = run(Context::background(), lab.lst(), {}, onTick, o);

  ASSERT_TRUE(removed.load());
  std::map<std::string, std::string> got;
  for (const auto& t : res->targets) got[key(*t)] = t->up ? "up" : t->err;
  const std::map<std::string, std::string> want = {
      {"normal/dot", "up"}, {"normal/doh", "up"}, {"rewrite/doq", "up"}, {"badtls/dot", "tls"}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tovarix
