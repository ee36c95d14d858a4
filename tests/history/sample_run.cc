/*
 * Builds a repeatable sample run and compares two results field by field. makeSampleRun first adds
 * resolvers, then targets that point to them, then the run's own facts; the same seed gives the
 * same run, so a test can build its expected value again instead of keeping it. expectSameResult
 * walks the targets in order and hands each pair to helpers that pass a label along, which names
 * the place of a mismatch. The sampleRun owns the resolvers and has to outlive any use of its
 * targets' resolver pointers.
 */
#include "sample_run.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovarix::testing {

namespace {

constexpr Nanos ms = kMillisecond;

// The returned pointer stays valid when more resolvers are added: the vector may move its
// unique_ptrs, but the resolver itself stays where it is on the heap.
resolver* addResolver(sampleRun& s, resolver r) {
  s.resolvers.push_back(std::make_unique<resolver>(std::move(r)));
  return s.resolvers.back().get();
}

// The reference is to the heap object, not to the slot in the list, so callers can go on filling
// one target after adding the next.
target& addTarget(sampleRun& s, const resolver* r, Proto p, std::string ip) {
  auto t = std::make_unique<target>();
  t->r = r;
  t->proto = p;
  t->ip = std::move(ip);
  s.res.targets.push_back(std::move(t));
  return *s.res.targets.back();
}

// Marks a target as up and fills in samples computed from seed and base, with no randomness. The
// seed must not be negative, or remainders could pull samples below base, and must stay below
// about 20'500, where seed * 104729 leaves the range of int.
void measured(target& t, int seed, Nanos base) {
  t.up = true;
  // With seed 0 the samples are base, base + 7'919, base + 15'838 and so on; seed 1 shifts them by
  // 104'729. The remainder keeps them less than 3 ms above base.
  for (int i = 0; i < 10; ++i) t.cached.push_back(base + (i * 7919 + seed * 104729) % (3 * ms));
  for (int i = 0; i < 5; ++i) t.uncached.push_back(4 * base + (i * 3571 + seed) % (9 * ms));
  // Matches the ten cached and five uncached samples pushed above.
  t.sent = 15;
  t.lost = seed % 2;
  t.netRtt = base - 300'000;
  t.dnssec = 1;
  t.ecs = 0;
  // The last number cycles through 7, 8 and 9, so neighbouring seeds give different addresses.
  t.egress = "198.51.100." + std::to_string(7 + seed % 3);
}

}  // namespace

sampleRun makeSampleRun(int seed) {
  sampleRun s;
  endpoint dot{"dns.example", "", {"192.0.2.1"}, {}, false};
  endpoint doh{"", "https://dns.example/dns-query", {}, {"2001:db8::1"}, true};
  const resolver* a = addResolver(s, {"example", "Example DNS", "global", "DE", "https://example.net",
                                      {"192.0.2.1", "192.0.2.2"}, {"2001:db8::1"}, dot, doh, std::nullopt});
  const resolver* b = addResolver(s, {"beispiel", "Beispiel ✓", "region", "", "", {"203.0.113.9"}, {}, std::nullopt,
                                      std::nullopt, endpoint{"doq.beispiel.test", "", {}, {}, false}});

  target& udp = addTarget(s, a, Proto::udp, "192.0.2.1");
  // Targets get seed, seed + 1 and so on, so that samples mixed up between targets do not compare
  // equal.
  measured(udp, seed, 11 * ms);
  udp.hsParts = {0, -1, -1, -1, -1, true};
  target& dotT = addTarget(s, a, Proto::dot, "192.0.2.1");
  dotT.host = "dns.example";
  dotT.ownPort = "8853";
  measured(dotT, seed + 1, 14 * ms);
  // The parts add up to the first number, 12 + 18 = 30 here and 20 + 5 = 25 for doh3 below; -1
  // fills the parts without a time.
  dotT.hsParts = {30 * ms, 12 * ms, 18 * ms, -1, -1, true};
  // One hop for each of three states: a time goes with measured alone, and an error text with
  // error alone.
  dotT.edgeHops = {{"edge.one.test", "192.0.2.77", 9 * ms, edgeState::measured, ""},
                   {"edge.two.test", "", -1, edgeState::noAnswer, ""},
                   {"edge.three.test", "10.0.0.1", -1, edgeState::error, "connect: refused"}};
  dotT.edgeBase = {"anycast.test", "192.0.2.99", 5 * ms, edgeState::measured, ""};
  // Equals the time of the one measured hop in edgeHops, not that of edgeBase.
  dotT.edge = 9 * ms;
  target& doh3 = addTarget(s, a, Proto::doh3, "2001:db8::1");
  doh3.url = "https://dns.example/dns-query";
  doh3.host = "dns.example";
  measured(doh3, seed + 2, 16 * ms);
  doh3.hsParts = {25 * ms, -1, -1, 20 * ms, 5 * ms, false};
  doh3.altSvcH3 = true;
  doh3.nxRewrite = true;
  // The target that is down: it skips measured(), so it has no samples, and its one query sent is
  // also its one lost.
  target& doq = addTarget(s, b, Proto::doq, "203.0.113.9");
  doq.host = "doq.beispiel.test";
  doq.err = "connect 203.0.113.9:853: timed out";
  doq.errStep = FailStep::connect;
  doq.errKind = FailKind::timedOut;
  doq.errDetail = "ETIMEDOUT";
  doq.sent = 1;
  doq.lost = 1;
  target& plain = addTarget(s, b, Proto::tcp, "203.0.113.9");
  measured(plain, seed + 3, 40 * ms);
  plain.hsParts = {41 * ms, 41 * ms, -1, -1, -1, true};

  // Depends on the seed's parity, so a test that runs seeds 0 and 1 carries both values through.
  s.res.intercept = seed % 2 == 1;
  s.res.inject = true;
  s.res.fam = "IPv4";
  s.res.names = {"www.example.com", "例え.jp"};
  s.res.from = std::make_shared<const Origin>(Origin{3320, "Deutsche Telekom AG", "Berlin", "DE"});
  // Deliberately unsorted, with a duplicate and a zero, to exercise the sorting in recordOf.
  s.res.busy.waits = {30'000, 12'000, 12'000, 250'000, 0};
  s.res.busy.unstamped = 3;
  s.res.busy.timerLate = {1'100'000, 1'050'000, 2'000'000};
  s.res.busy.timerGrain = 1'000'000;
  s.res.busy.timerQuietMedian = 40'000;
  s.res.busy.timerQuietP90 = 90'000;
  return s;
}

namespace {

// A failed ASSERT leaves just this helper; the caller goes on comparing its other fields.
void expectSameEndpoint(const std::optional<endpoint>& a, const std::optional<endpoint>& b, const std::string& what) {
  ASSERT_EQ(a.has_value(), b.has_value()) << what;
  // Both are empty here, since the check above has ruled out a mismatch; going on would
  // dereference an empty optional.
  if (!a) return;
  EXPECT_EQ(a->Host, b->Host) << what;
  EXPECT_EQ(a->URL, b->URL) << what;
  EXPECT_EQ(a->IPs, b->IPs) << what;
  EXPECT_EQ(a->IPs6, b->IPs6) << what;
  EXPECT_EQ(a->H3, b->H3) << what;
}

void expectSameHop(const edgeHop& a, const edgeHop& b, const std::string& what) {
  EXPECT_EQ(a.name, b.name) << what;
  EXPECT_EQ(a.address, b.address) << what;
  EXPECT_EQ(a.rtt, b.rtt) << what;
  EXPECT_EQ(a.state, b.state) << what;
  EXPECT_EQ(a.err, b.err) << what;
}

void expectSameTarget(const target& a, const target& b, const std::string& what) {
  // The lines below read through both pointers, so a null one has to end the comparison here.
  ASSERT_TRUE(a.r && b.r) << what;
  EXPECT_EQ(a.r->ID, b.r->ID) << what;
  EXPECT_EQ(a.r->Name, b.r->Name) << what;
  EXPECT_EQ(a.r->Group, b.r->Group) << what;
  EXPECT_EQ(a.r->CC, b.r->CC) << what;
  EXPECT_EQ(a.r->Site, b.r->Site) << what;
  EXPECT_EQ(a.r->UDP, b.r->UDP) << what;
  EXPECT_EQ(a.r->UDP6, b.r->UDP6) << what;
  // The endpoint of the target's own protocol is what a set-up hint reads.
  if (a.proto == Proto::dot) expectSameEndpoint(a.r->DoT, b.r->DoT, what + " dot");
  // Covers DoH3 as well, which shares the DoH endpoint. Endpoints of protocols other than the
  // target's own are not compared, because a rebuilt resolver has just those its targets used.
  if (overHttps(a.proto)) expectSameEndpoint(a.r->DoH, b.r->DoH, what + " doh");
  if (a.proto == Proto::doq) expectSameEndpoint(a.r->DoQ, b.r->DoQ, what + " doq");
  EXPECT_EQ(a.proto, b.proto) << what;
  EXPECT_EQ(a.ip, b.ip) << what;
  EXPECT_EQ(a.host, b.host) << what;
  EXPECT_EQ(a.url, b.url) << what;
  EXPECT_EQ(a.ownPort, b.ownPort) << what;
  EXPECT_EQ(a.hsParts.total, b.hsParts.total) << what;
  EXPECT_EQ(a.hsParts.tcp, b.hsParts.tcp) << what;
  EXPECT_EQ(a.hsParts.tls, b.hsParts.tls) << what;
  EXPECT_EQ(a.hsParts.quic, b.hsParts.quic) << what;
  EXPECT_EQ(a.hsParts.retry, b.hsParts.retry) << what;
  EXPECT_EQ(a.hsParts.kernel, b.hsParts.kernel) << what;
  EXPECT_EQ(a.netRtt, b.netRtt) << what;
  EXPECT_EQ(a.up, b.up) << what;
  EXPECT_EQ(a.err, b.err) << what;
  EXPECT_EQ(a.errStep, b.errStep) << what;
  EXPECT_EQ(a.errKind, b.errKind) << what;
  EXPECT_EQ(a.errDetail, b.errDetail) << what;
  EXPECT_EQ(a.cached, b.cached) << what;
  EXPECT_EQ(a.uncached, b.uncached) << what;
  EXPECT_EQ(a.sent, b.sent) << what;
  EXPECT_EQ(a.lost, b.lost) << what;
  EXPECT_EQ(a.nxRewrite, b.nxRewrite) << what;
  EXPECT_EQ(a.dnssec, b.dnssec) << what;
  EXPECT_EQ(a.ecs, b.ecs) << what;
  EXPECT_EQ(a.egress, b.egress) << what;
  EXPECT_EQ(a.altSvcH3, b.altSvcH3) << what;
  // Equal sizes are required before the loop, which indexes both lists by the length of the first.
  ASSERT_EQ(a.edgeHops.size(), b.edgeHops.size()) << what;
  for (std::size_t i = 0; i < a.edgeHops.size(); ++i) expectSameHop(a.edgeHops[i], b.edgeHops[i], what + " hop");
  expectSameHop(a.edgeBase, b.edgeBase, what + " base");
  EXPECT_EQ(a.edge, b.edge) << what;
  // Looks at b alone, so the rebuilt result has to be passed second.
  EXPECT_EQ(b.c, nullptr) << what << ": a rebuilt target has no client";
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<Nanos> sorted(std::vector<Nanos> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

void expectSameResult(const result& a, const result& b) {
  ASSERT_EQ(a.targets.size(), b.targets.size());
  for (std::size_t i = 0; i < a.targets.size(); ++i)
    expectSameTarget(*a.targets[i], *b.targets[i], "target " + std::to_string(i));
  EXPECT_EQ(a.intercept, b.intercept);
  EXPECT_EQ(a.inject, b.inject);
  EXPECT_EQ(a.fam, b.fam);
  EXPECT_EQ(a.names, b.names);
  // After this both are null or both are set, so testing a.from alone is enough to read either.
  ASSERT_EQ(a.from == nullptr, b.from == nullptr);
  if (a.from) {
    EXPECT_EQ(a.from->ASN, b.from->ASN);
    EXPECT_EQ(a.from->Org, b.from->Org);
    EXPECT_EQ(a.from->City, b.from->City);
    EXPECT_EQ(a.from->Country, b.from->Country);
  }
  EXPECT_EQ(sorted(a.busy.waits), sorted(b.busy.waits));
  EXPECT_EQ(a.busy.unstamped, b.busy.unstamped);
  // Unlike the waits, these compare in their given order; the sample's are unsorted, so sorting
  // them on the way would be noticed.
  EXPECT_EQ(a.busy.timerLate, b.busy.timerLate);
  EXPECT_EQ(a.busy.timerGrain, b.busy.timerGrain);
  EXPECT_EQ(a.busy.timerQuietMedian, b.busy.timerQuietMedian);
  EXPECT_EQ(a.busy.timerQuietP90, b.busy.timerQuietP90);
}

}  // namespace tovarix::testing
