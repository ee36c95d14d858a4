/*
 * Checks which conclusions about blocked ports and filtered TLS names are drawn from the targets
 * of one run. Each case builds a fresh world of resolvers with working and failed targets, passes
 * its result to verdictsOf() and compares the verdicts, written as short strings by showAll(),
 * with the expected text. An empty string means that no verdict may be drawn, and many cases
 * change one condition of a case that does give one. The last two tests cover stillWorks(), which
 * takes the verdicts as input, and wireName().
 */
#include "report/verdicts.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

// A verdict as "kind proto failed answered control" or "filtered host others".
std::string show(const verdict& v) {
  // Each kind prints just the fields it uses: "blocked dot 3 3 udp" is three failed DoT targets
  // against three resolvers that answered over UDP, the control.
  switch (v.kind) {
    case verdictKind::blocked:
    case verdictKind::refused:
      return std::string(v.kind == verdictKind::blocked ? "blocked " : "refused ") + std::string(protoId(v.proto)) + " " +
             std::to_string(v.failed) + " " + std::to_string(v.answered) + " " + std::string(protoId(v.control));
    case verdictKind::filtered:
      return "filtered " + v.host + " " + std::to_string(v.otherHosts);
  }
  return "";
}

std::string showAll(const result& res) {
  std::string out;
  for (const auto& v : verdictsOf(res)) out += (out.empty() ? "" : "; ") + show(v);
  return out;
}

constexpr auto kConnect = FailStep::connect;
constexpr auto kTimedOut = FailKind::timedOut;

// n resolvers named r0.. that answer over UDP (when udp) and fail over proto
// at connect with kind.
void portFailing(world& wd, int n, std::string proto, FailKind kind, bool udp = true) {
  // Adds the plain target before the failing one, so the last target in the result is the last
  // resolver's failure. With udp false the resolvers have no plain answer until a case adds one.
  for (int i = 0; i < n; ++i) {
    auto& r = wd.add("r" + std::to_string(i), "R" + std::to_string(i));
    if (udp) wd.up(r, "udp", {10 * ms});
    wd.failed(r, proto, kConnect, kind);
  }
}

// A DoT target of a new resolver with this TLS name, failed at step with kind
// (or up when step is none).
target& dotNamed(world& wd, std::string host, FailStep step, FailKind kind) {
  // The name serves as id, display name and TLS host, so it may be moved from only at the end.
  auto& r = wd.add(host, host);
  target& t = step == FailStep::none ? wd.up(r, "dot", {20 * ms}) : wd.failed(r, "dot", step, kind);
  t.host = std::move(host);
  return t;
}

TEST(Verdicts, FromWholeRuns) {
  const auto reset = [](world& wd, std::string host) { dotNamed(wd, std::move(host), FailStep::tls, FailKind::reset); };
  struct Case {
    const char* what;
    std::function<void(world&)> build;
    std::string want;
  };
  const Case cases[] = {
      {"everything works",
       [](world& wd) {
         auto& r = wd.add("a", "A");
         wd.up(r, "udp", {5 * ms});
         wd.up(r, "dot", {9 * ms}).host = "a.example";
       },
       ""},
      {"every DoT timed out at connect, UDP answered", [](world& wd) { portFailing(wd, 3, "dot", kTimedOut); },
       "blocked dot 3 3 udp"},
      {"one DoT target up",
       [](world& wd) {
         // The three failures alone would give a verdict, as in the case above; one DoT target
         // that answers shows that the port is open.
         portFailing(wd, 3, "dot", kTimedOut);
         dotNamed(wd, "up.example", FailStep::none, FailKind::none);
       },
       ""},
      {"two DoT targets are too few", [](world& wd) { portFailing(wd, 2, "dot", kTimedOut); }, ""},
      {"no plain control", [](world& wd) { portFailing(wd, 3, "doq", kTimedOut, false); }, ""},
      {"one resolver answering is too few a control",
       [](world& wd) {
         portFailing(wd, 3, "doh", kTimedOut, false);
         wd.up(*wd.resolvers.front(), "udp", {5 * ms});
       },
       ""},
      {"TCP stands in when UDP was not measured",
       [](world& wd) {
         // These resolvers have no UDP target at all, so the control falls to TCP and the verdict
         // names it.
         portFailing(wd, 3, "doh", kTimedOut, false);
         for (const auto& r : wd.resolvers) wd.up(*r, "tcp", {5 * ms});
       },
       "blocked doh 3 3 tcp"},
      {"an interceptor's answers prove nothing about the resolvers",
       [](world& wd) {
         wd.res.intercept = true;
         portFailing(wd, 3, "dot", kTimedOut);
       },
       ""},
      // QUIC to UDP 443 gets no answer while the same resolvers answer plain DNS.
      {"every DoH3 timed out at connect", [](world& wd) { portFailing(wd, 3, "doh3", kTimedOut); },
       "blocked doh3 3 3 udp"},
      {"every TCP connection refused", [](world& wd) { portFailing(wd, 4, "tcp", FailKind::refused); },
       "refused tcp 4 4 udp"},
      {"timeouts mixed with refusals",
       [](world& wd) {
         // The last target is the DoT failure of r2. One refusal among timeouts is enough to
         // prevent both a blocked and a refused verdict.
         portFailing(wd, 3, "dot", kTimedOut);
         wd.res.targets.back()->errKind = FailKind::refused;
       },
       ""},
      {"connected, then no answer",
       [](world& wd) {
         // Moving the failure from connect to query means that the port was reached, so it cannot
         // be blocked.
         portFailing(wd, 3, "dot", kTimedOut);
         for (auto& t : wd.res.targets)
           if (t->proto == Proto::dot) t->errStep = FailStep::query;
       },
       ""},
      {"two protocols blocked at once",
       [](world& wd) {
         // The same three resolvers serve as control for both protocols, and each protocol gets a
         // verdict of its own.
         portFailing(wd, 3, "dot", kTimedOut);
         for (const auto& r : wd.resolvers) wd.failed(*r, "doq", kConnect, kTimedOut);
       },
       "blocked dot 3 3 udp; blocked doq 3 3 udp"},
      {"two names reset at the ClientHello, another name up",
       [&](world& wd) {
         // Three resets cover two names, so the count after the host is 1: it counts other names,
         // not targets.
         reset(wd, "a.example");
         reset(wd, "b.example");
         reset(wd, "a.example");
         dotNamed(wd, "ok.example", FailStep::none, FailKind::none);
       },
       "filtered a.example 1"},
      {"the other name failed later, past the handshake",
       [&](world& wd) {
         // An HTTP status can arrive only after the TLS handshake, so this failed target still
         // proves that TLS works for ok.example.
         reset(wd, "a.example");
         reset(wd, "b.example");
         auto& r = wd.add("h", "H");
         wd.failed(r, "doh", FailStep::http, FailKind::httpStatus).url = "https://ok.example/dns-query";
       },
       "filtered a.example 1"},
      {"DoH names come from the URL",
       [&](world& wd) {
         auto& r = wd.add("h", "H");
         wd.failed(r, "doh", FailStep::tls, FailKind::reset).url = "https://h.example/dns-query";
         reset(wd, "a.example");
         dotNamed(wd, "ok.example", FailStep::none, FailKind::none);
       },
       "filtered h.example 1"},
      {"only one name reset",
       [&](world& wd) {
         reset(wd, "a.example");
         reset(wd, "a.example");
         dotNamed(wd, "ok.example", FailStep::none, FailKind::none);
       },
       ""},
      {"no other name got past the handshake: TLS itself fails",
       [&](world& wd) {
         // The third name fails in TLS as well, though not by a reset, so no handshake succeeded
         // that could serve as a comparison.
         reset(wd, "a.example");
         reset(wd, "b.example");
         dotNamed(wd, "c.example", FailStep::tls, FailKind::tlsOther);
       },
       ""},
      {"the only working TLS is to a reset name",
       [&](world& wd) {
         // a.example is both reset and working, so it cannot stand for a name that is let through.
         reset(wd, "a.example");
         reset(wd, "b.example");
         dotNamed(wd, "a.example", FailStep::none, FailKind::none);
       },
       ""},
  };
  for (const auto& c : cases) {
    world wd;
    c.build(wd);
    EXPECT_EQ(showAll(wd.res), c.want) << c.what;
  }
}

TEST(Verdicts, StillWorksIsTheFastestOfTheProtocolsNoVerdictNames) {
  world wd;
  portFailing(wd, 3, "dot", kTimedOut);  // UDP at 10 ms each
  auto& fast = wd.add("fast", "Fast");
  wd.up(fast, "doh", {4 * ms});
  wd.failed(fast, "dot", kConnect, kTimedOut);
  wd.up(fast, "udp", {200 * ms, 200 * ms, 200 * ms}, 10, 6);  // lost too many to count
  const auto vs = verdictsOf(wd.res);
  // The one verdict is for DoT, which leaves UDP at 10 ms and DoH at 4 ms to choose from.
  ASSERT_EQ(vs.size(), 1u);
  const target* t = stillWorks(wd.res, vs);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->proto, Proto::doh);
  EXPECT_EQ(t->r->Name, "Fast");
  EXPECT_EQ(stillWorks(wd.res, {}), nullptr) << "nothing to point to without a verdict";
}

TEST(Verdicts, WireNameCarriesTransportAndPortWhenAllTargetsShareIt) {
  world wd;
  auto& r = wd.add("a", "A");
  wd.up(r, "udp", {5 * ms});
  wd.up(r, "doq", {5 * ms});
  wd.up(r, "doh3", {5 * ms}).url = "https://a.example/dns-query";
  wd.up(r, "doh", {5 * ms}).url = "https://a.example/dns-query";
  // The port 8443 differs from the 443 of the other DoH target, so DoH is named without a port. It
  // is added last so that pop_back() below removes it and the shared port returns. TCP has no
  // target here and gets no port either.
  wd.up(r, "doh", {5 * ms}).url = "https://b.example:8443/dns-query";
  struct Case { Proto proto; const char* want; };
  const Case cases[] = {
      {Proto::udp, "DNS (UDP 53)"}, {Proto::tcp, "DNS"}, {Proto::doq, "DoQ (UDP 853)"}, {Proto::doh, "DoH"},
      {Proto::doh3, "DoH3 (UDP 443)"},
  };
  for (const auto& c : cases) EXPECT_EQ(wireName(wd.res, c.proto), c.want) << protoId(c.proto);
  wd.res.targets.pop_back();
  EXPECT_EQ(wireName(wd.res, Proto::doh), "DoH (TCP 443)");
}

}  // namespace
}  // namespace tovarix
