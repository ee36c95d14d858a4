// The edge check in whole runs against the loopback lab: lab resolvers that
// send the edge names to listening, refusing, silent, blocked and private
// addresses, and edge servers that count what reaches them.
#include "bench/edge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "bench/run.h"
#include "bench/stats.h"
#include "core/build_settings.h"
#include "support/edge_server.h"
#include "support/fault_server.h"
#include "support/lab.h"
#include "transport/message.h"

namespace tovarix {
namespace {

using testing::answerSpec;
using testing::EdgeServer;
using testing::Lab;
using testing::received;

constexpr Nanos kTimeout = kSecond;
// The order matters to the checks below: the hop for kA is expected at index 0 of edgeHops and kB
// at index 1, while kBase is kept apart in edgeBase.
const std::string kA = testing::kLabEdgeNames[0], kB = testing::kLabEdgeNames[1], kBase = testing::kLabEdgeBase;

std::uint16_t edgePortNumber() { return static_cast<std::uint16_t>(std::stoi(std::string(edgePort))); }

// Two protocols give two targets for each resolver, udp before tcp, and the tables below rely on
// that order. keepQueries is needed by the test that reads the query log after the run.
runOpts opts(std::vector<std::string> ids, Nanos timeout = kTimeout) {
  runOpts o;
  o.resolvers = std::move(ids);
  o.protos = {Proto::udp, Proto::tcp};
  o.rounds = 2;
  o.timeout = timeout;
  o.keepQueries = true;
  return o;
}

answerSpec with(std::vector<testing::dnsRecord> records) { return {.answers = std::move(records)}; }

// The lab's answers, but the edge names as given.
testing::handlerFn edgeAnswers(const std::string& ip, std::map<std::string, answerSpec> edges) {
  // The handler holds copies of ip and edges, because the server calls it after edgeAnswers has
  // returned.
  return [ip, edges](const received& q) {
    auto act = testing::labAnswer(q, ip);
    // Names in a query end with a dot and the map's keys do not, so the last character is dropped
    // before the lookup. A name outside the map keeps the lab's own answer.
    auto it = edges.find(q.q.name.substr(0, q.q.name.size() - 1));
    if (it != edges.end()) act.spec = it->second;
    return act;
  };
}

std::string key(const target& t) { return t.r->ID + "/" + std::string(protoId(t.proto)); }

struct WantHop {
  const char* address;
  edgeState state;
  const char* err;  // a part of the error text
};

// Compares one hop with its expected outcome and keeps two rules for every state: a positive time
// appears exactly when the hop was measured, and an error text exactly when the state is error. An
// empty w.err is found in any text, so for the other states it is the last check that demands an
// empty error.
void expectHop(const edgeHop& h, const std::string& name, const WantHop& w) {
  SCOPED_TRACE(name);
  EXPECT_EQ(h.name, name);
  EXPECT_EQ(h.address, w.address);
  EXPECT_EQ(edgeStateId(h.state), edgeStateId(w.state));
  EXPECT_EQ(h.rtt > 0, w.state == edgeState::measured) << h.rtt;
  EXPECT_NE(h.err.find(w.err), std::string::npos) << h.err;
  EXPECT_EQ(h.err.empty(), w.state != edgeState::error) << h.err;
}

// One run covers all the outcomes: handlers steer each resolver's edge names to chosen addresses,
// then the hops, the servers' connection counts and the query log are checked against each other.
TEST(Edge, EveryAnswerComesToItsStateAndEachAddressIsConnectedToOnce) {
  using enum edgeState;
  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  EdgeServer one("127.0.9.1"), two("127.0.9.2"), base("127.0.9.10");
  // Answers that must never be connected to reach this one, or nothing.
  EdgeServer localHost("127.0.0.1");
  testing::FaultServer silent(testing::Fault::dropTcp, "127.0.9.4", edgePortNumber());
  // Hundreds of addresses: the first is the one a client would use.
  std::vector<testing::dnsRecord> many = {testing::recA("127.0.9.2")};
  for (int i = 0; i < 300; ++i) many.push_back(testing::recA("127.0.0.1"));

  // The answer for kB starts with an AAAA record that has to be passed over: the expected hop is
  // 127.0.9.2.
  lab.setHandler("normal", edgeAnswers("127.0.0.40", {{kA, with({testing::recA("127.0.9.1")})},
                                                      {kB, with({testing::recAAAA("2001:db8::1"), testing::recA("127.0.9.2")})},
                                                      {kBase, with({testing::recA("127.0.9.10")})}}));
  lab.setHandler("slow", edgeAnswers("127.0.0.41", {{kA, with({testing::recA("127.0.9.1")})},
                                                    {kB, with({testing::recA("0.0.0.0")})},
                                                    {kBase, with({testing::recCNAME("elsewhere.lab.test.")})}}));
  lab.setHandler("rewrite", edgeAnswers("127.0.0.44", {{kA, with({testing::recA("127.0.0.1")})},
                                                       {kB, with({testing::recA("10.1.2.3")})},
                                                       {kBase, answerSpec{}}}));
  // Silent for the first name: the others are not asked.
  lab.setHandler("servfail", [](const received& q) {
    // Every reply carries code 2, SERVFAIL, and the query for kA gets no reply at all. The targets
    // must still count as up, with no query lost.
    testing::reaction act{.spec = {.rcode = 2}};
    act.silent = q.q.name == kA + ".";
    return act;
  });
  lab.setHandler("ecs", edgeAnswers("127.0.0.46", {{kA, with({testing::recA("127.0.9.3")})},  // refused
                                                   {kB, with({testing::recA("127.0.9.4")})},  // never answers
                                                   {kBase, with(many)}}));
  auto res = run(Context::background(), lab.lst(), {}, nullptr, opts({"normal", "slow", "rewrite", "ecs", "servfail"}));

  struct Want { const char* key; WantHop a, b, base; bool edge; };
  const WantHop one1{"127.0.9.1", measured, ""}, two2{"127.0.9.2", measured, ""}, none{"", noAnswer, ""};
  // The rows follow the order in which targets come out of the run, not the order of the ids
  // passed in: servfail stands before ecs here although it was asked for last.
  const Want wants[] = {
      {"normal/udp", one1, two2, {"127.0.9.10", measured, ""}, true},
      {"normal/tcp", one1, two2, {"127.0.9.10", measured, ""}, true},
      {"slow/udp", one1, {"0.0.0.0", blocked, ""}, none, true},
      {"slow/tcp", one1, {"0.0.0.0", blocked, ""}, none, true},
      {"rewrite/udp", {"127.0.0.1", notPublic, ""}, {"10.1.2.3", notPublic, ""}, none, false},
      {"rewrite/tcp", {"127.0.0.1", notPublic, ""}, {"10.1.2.3", notPublic, ""}, none, false},
      {"servfail/udp", none, none, none, false},
      {"servfail/tcp", none, none, none, false},
      // The baseline is measured but is no part of the median.
      {"ecs/udp", {"127.0.9.3", error, "refused"}, {"127.0.9.4", error, "timeout"}, two2, false},
      {"ecs/tcp", {"127.0.9.3", error, "refused"}, {"127.0.9.4", error, "timeout"}, two2, false},
  };
  // The loop below indexes both sequences together, so a different count has to stop the test
  // first.
  ASSERT_EQ(res->targets.size(), std::size(wants));
  std::map<std::string, Nanos> rttOf;  // one figure per address, whoever was given it
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const Want& w = wants[i];
    const target& t = *res->targets[i];
    SCOPED_TRACE(w.key);
    ASSERT_EQ(key(t), w.key);
    ASSERT_TRUE(t.up) << t.err;
    EXPECT_EQ(t.sent, 3) << "two rounds; the edge queries count in neither sent nor lost";
    EXPECT_EQ(t.lost, 0);
    ASSERT_EQ(t.edgeHops.size(), 2u);
    expectHop(t.edgeHops[0], kA, w.a);
    expectHop(t.edgeHops[1], kB, w.b);
    expectHop(t.edgeBase, kBase, w.base);
    std::vector<Nanos> measuredHops;
    for (const edgeHop* h : {&t.edgeHops[0], &t.edgeHops[1], &t.edgeBase}) {
      if (h->state != measured) continue;
      auto [it, fresh] = rttOf.emplace(h->address, h->rtt);
      EXPECT_EQ(it->second, h->rtt) << h->address;
      if (h != &t.edgeBase) measuredHops.push_back(h->rtt);
    }
    // The figure is the median over the measured edge names, without the baseline. For slow/udp
    // only kA was measured, so its time is the median; ecs/udp has a measured baseline but no
    // measured name, which gives -1.
    EXPECT_EQ(t.edge, w.edge ? quantile(measuredHops, 0.5) : -1);
  }
  // Each measurable address once per run: three connects; none to loopback outside the lab's block.
  EXPECT_EQ(one.acceptedWithin(kEdgeConnects), kEdgeConnects);
  EXPECT_EQ(two.acceptedWithin(kEdgeConnects), kEdgeConnects);
  EXPECT_EQ(base.acceptedWithin(kEdgeConnects), kEdgeConnects);
  EXPECT_EQ(localHost.accepted(), 0) << "127.0.0.1 and 0.0.0.0 reach the local host";
  for (const auto& q : lab.log("servfail")) EXPECT_TRUE(q.q.name != kB + "." && q.q.name != kBase + ".") << q.q.name;

  // The log: one row per connect under the first target given the address;
  // a refusing address is tried again, a silent one is not.
  ASSERT_TRUE(res->queries);
  // Rows are grouped by target, name and address, so a connect logged under the wrong target forms
  // a group of its own and breaks the count below.
  std::map<std::string, std::vector<queryRow>> edgeRows;
  for (const auto& q : res->queries->rows()) {
    if (q.phase != queryPhase::edge) continue;
    const target& t = *res->targets[q.target];
    const edgeHop* h = edgeHopNamed(t, res->queries->text(q.name));
    ASSERT_TRUE(h) << key(t);
    edgeRows[key(t) + " " + h->name + " " + h->address].push_back(q);
  }
  // No slow or tcp target appears, since their addresses were given to an earlier target first.
  // The baseline of ecs is absent for the same reason: normal/udp already had 127.0.9.2.
  const std::map<std::string, std::size_t> wantRows = {
      {"normal/udp " + kA + " 127.0.9.1", 3}, {"normal/udp " + kB + " 127.0.9.2", 3},
      {"normal/udp " + kBase + " 127.0.9.10", 3}, {"ecs/udp " + kA + " 127.0.9.3", 3},
      {"ecs/udp " + kB + " 127.0.9.4", 1}};
  ASSERT_EQ(edgeRows.size(), wantRows.size());
  for (const auto& [k, n] : wantRows) {
    SCOPED_TRACE(k);
    ASSERT_EQ(edgeRows[k].size(), n);
    for (const auto& q : edgeRows[k]) {
      // The two failing addresses are recognised by their text in the key. Their rows must carry
      // an error and no time, and the others the reverse.
      const bool failed = k.find("127.0.9.3") != std::string::npos || k.find("127.0.9.4") != std::string::npos;
      EXPECT_EQ(q.error != queryRow::kNoText, failed);
      EXPECT_EQ(q.rtt > 0, !failed);
      if (failed) {
        EXPECT_EQ(q.failStep, FailStep::connect);
      }
    }
  }
  // Both failures happen in the connect step, so only the kind tells a silent address from a
  // refusing one. The sizes asserted above make index 0 valid.
  EXPECT_EQ(edgeRows["ecs/udp " + kB + " 127.0.9.4"][0].failKind, FailKind::timedOut);
  EXPECT_EQ(edgeRows["ecs/udp " + kA + " 127.0.9.3"][0].failKind, FailKind::refused);
}

// A -6 run asks for AAAA, and an IPv4-mapped answer in the allowed block is connected to.
TEST(Edge, SixAsksForAAAA) {
  testing::DnsServer dns({.ip = "127.0.0.60", .tcp = false}, [](const received& q) {
    testing::reaction act;
    if (q.q.type == kTypeAAAA) act.spec.answers = {testing::recAAAA("::ffff:127.0.9.1")};
    else act.spec.answers = {testing::recA("127.0.0.1")};
    return act;
  });
  EdgeServer one("127.0.9.1");
  // The list and the target are built by hand here, so the two edge steps can be called directly
  // without a whole run.
  list l;
  l.Checks.Edge = {kA};
  target t;
  t.proto = Proto::udp;
  const std::string addr = dns.udpAddr();
  // Splitting at the first colon works because the server's address is IPv4; an IPv6 address has
  // colons of its own.
  t.ip = addr.substr(0, addr.find(':'));
  t.ownPort = addr.substr(addr.find(':') + 1);
  // The client is made from the target, so protocol, address and port are filled in beforehand.
  t.c = newClient(t);
  // Asking comes first because it records the address in each hop; measureEdges then connects to
  // those addresses and fills in state and time. The true argument selects AAAA.
  askEdges(Context::background(), l, t, true, kTimeout);
  ASSERT_EQ(t.edgeHops.size(), 1u);
  EXPECT_EQ(t.edgeHops[0].address, "::ffff:127.0.9.1");
  EXPECT_TRUE(t.edgeBase.name.empty()) << "no baseline in the list";
  measureEdges(Context::background(), {&t}, kTimeout);
  EXPECT_EQ(t.edgeHops[0].state, edgeState::measured) << t.edgeHops[0].err;
  // With a single measured hop, the median is that hop's own time.
  EXPECT_EQ(t.edge, t.edgeHops[0].rtt);
  EXPECT_EQ(one.acceptedWithin(kEdgeConnects), kEdgeConnects);
  // Exactly one query means that no A query was sent beside the AAAA one, and nothing for the
  // absent baseline.
  ASSERT_EQ(dns.log().size(), 1u);
  EXPECT_EQ(dns.log()[0].q.type, kTypeAAAA);
}

// Without edge names in the list nothing is asked or connected to.
TEST(Edge, AListWithoutEdgeNamesChecksNone) {
  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  EdgeServer one("127.0.9.1"), two("127.0.9.2"), base("127.0.9.10");
  // The names are cleared in a copy of the list, while the resolvers still answer edge names; any
  // such query would therefore be visible in the log.
  list l = lab.lst();
  l.Checks.Edge.clear();
  l.Checks.EdgeBaseline.clear();
  auto res = run(Context::background(), l, {}, nullptr, opts({"normal"}));
  ASSERT_EQ(res->targets.size(), 2u);
  for (const auto& t : res->targets) {
    EXPECT_TRUE(t->edgeHops.empty());
    EXPECT_TRUE(t->edgeBase.name.empty());
    // -1 stands for no figure, the same value as when names were asked but none could be measured.
    EXPECT_EQ(t->edge, -1);
  }
  for (const auto& q : lab.log("normal")) EXPECT_FALSE(testing::underZone(q.q.name, "edge.lab.test")) << q.q.name;
  EXPECT_EQ(one.accepted() + two.accepted() + base.accepted(), 0);
}

// An interrupt while a connect waits on a silent address ends the run at
// once, long before the connect's timeout.
TEST(Edge, CancelDuringTheConnectsEndsTheRunAtOnce) {
  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  testing::FaultServer silent(testing::Fault::dropTcp, "127.0.9.4", edgePortNumber());
  lab.setHandler("normal", edgeAnswers("127.0.0.40", {{kA, with({testing::recA("127.0.9.4")})}}));
  const Context ctx = Context::background().withCancel();
  std::atomic<Nanos> cancelledAt{0};
  std::thread canceller;
  // The last tick ends the check phase: the connects come next.
  progressFn onTick = [&](std::int64_t done, std::int64_t total, const target&) {
    // Earlier ticks are ignored, so the thread is started only when the count of finished work
    // reaches the total.
    if (done != total) return;
    canceller = std::thread([&] {
      // The pause gives the run time to leave the checks and start waiting on the silent address.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The time is stored before the cancel, so the measured wind-down includes all that the
      // cancel sets off.
      cancelledAt = monoNow();
      ctx.cancel();
    });
  };
  runOpts o = opts({"normal"}, 20 * kSecond);
  o.protos = {Proto::udp};
  auto res = run(ctx, lab.lst(), {}, onTick, o);
  // Taken before the join, so waiting for the thread adds nothing. Had the last tick never come,
  // cancelledAt would still be 0, which the ASSERT_GT below reports.
  const Nanos windDown = monoNow() - cancelledAt.load();
  // The join has to precede the assertions: an ASSERT returns from the test on failure, and
  // destroying a thread that is still joinable ends the program.
  if (canceller.joinable()) canceller.join();
  ASSERT_GT(cancelledAt.load(), 0);
  EXPECT_LT(windDown, 500 * kMillisecond) << "the connect's timeout is 20 s";
  ASSERT_EQ(res->targets.size(), 1u);
  const edgeHop& h = res->targets[0]->edgeHops.at(0);
  EXPECT_EQ(h.state, edgeState::error);
  // The text must name the cancel, which tells this ending from a connect that ran into its
  // timeout.
  EXPECT_NE(h.err.find("canceled"), std::string::npos) << h.err;
}

}  // namespace
}  // namespace tovarix
