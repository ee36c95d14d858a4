/*
 * Checks the advice printed with a report: the fastest resolver, the comparison with the machine's
 * own, set-up hints, and lines on rewriting, ties, blocked protocols and distant web servers.
 * Tests put resolvers and their targets into a world, then have its results rendered and compare
 * the text, often in full, so wording and line order both count. Tests with several cases that
 * fill the world anew assign a fresh one at the top of the loop, since results would otherwise
 * pile up. The base fixture supplies the colour switch, which is read at each print.
 */
#include "report/summary.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

// GoogleTest builds a new fixture object for every TEST_F, so each test starts with an empty
// world.
class Summary : public testing::reportTest {
 protected:
  // Renders from the current state on every call, so a test may change the world or the colour
  // switch and print again.
  std::string print() { return testing::termSummary(wd.res, color); }
  // Goes through wd.add on each call, so a test that needs this resolver for several targets keeps
  // the reference. The two address families are filled in because plain DNS hints list the
  // addresses of one family.
  resolver& cloudflare() {
    auto& r = wd.add("cloudflare", "Cloudflare");
    r.UDP = {"1.1.1.1", "1.0.0.1"};
    r.UDP6 = {"2606:4700:4700::1111"};
    return r;
  }
  world wd;
};

// With plain DNS intercepted and DoT down there is no target left to rank, so the single line
// about the network replaces all advice. In colour the whole line is red.
TEST_F(Summary, NothingRankable) {
  wd.res.intercept = true;
  auto& r = cloudflare();
  wd.up(r, "udp", {5 * ms});  // answered, but by the interceptor
  wd.down(r, "dot", "timeout");
  EXPECT_EQ(print(), "No resolver answered. Check the network connection.\n");
  color = true;
  EXPECT_EQ(print(), "\33[31mNo resolver answered. Check the network connection.\33[0m\n");
}

// The overall winner is already encrypted, so a "Fastest encrypted" line would only say the same
// again.
TEST_F(Summary, EncryptedBestNeedsNoSecondLine) {
  auto& r = cloudflare();
  target& doh = wd.up(r, "doh", {8 * ms});
  doh.url = "https://cloudflare-dns.com/dns-query";
  // One uncached sample is enough for a figure; targets without any print a dash. Times below 10
  // ms keep one decimal, hence 8.0 but 31.
  doh.uncached = {31 * ms};
  wd.up(r, "udp", {9 * ms});
  EXPECT_EQ(print(),
            "› Fastest: Cloudflare over DoH, 8.0 ms (uncached 31 ms)\n"
            "  To use it: DNS over HTTPS template https://cloudflare-dns.com/dns-query (browser, Windows 11, iOS profiles)\n");
}

// The set-up hint belongs to the overall winner, here UDP at 4 ms, and not to the encrypted target
// named just above it.
TEST_F(Summary, PlainBestThenEncryptedOfSameResolverColoured) {
  auto& r = cloudflare();
  wd.up(r, "udp", {4 * ms});
  target& dot = wd.up(r, "dot", {11 * ms});
  dot.host = "one.one.one.one";
  color = true;
  EXPECT_EQ(print(),
            "\33[32m› \33[0mFastest: \33[1mCloudflare\33[0m over UDP, 4.0 ms (uncached – ms)\n"
            "\33[32m› \33[0mFastest encrypted: \33[1mCloudflare\33[0m over DoT, 11 ms\n"
            "\33[2m  To use it: set your DNS servers to 1.1.1.1, 1.0.0.1\33[0m\n");
}

// A gap of exactly 1 ms still counts as equal, and 1.01 ms does not. The text shows the median
// while the gap uses the score: the lossy row prints 11 ms, but 14.3 less 10 gives the "about 4
// ms" saved.
TEST_F(Summary, SystemComparisonByScoreGap) {
  struct Case { const char* what; Nanos sysMedian; std::int64_t sysLost; const char* want; };
  const Case cases[] = {
      {"1.0 behind", 11 * ms, 0, "› Your Current DNS 10.0.0.1 is as fast as any (11 ms): no need to change it\n"},
      {"1.01 behind", 11'010'000, 0, "› Your Current DNS 10.0.0.1: 11 ms; Cloudflare saves about 1 ms per lookup\n"},
      // The gap counts the loss penalty: 11 ms at loss 0.1 scores 14.3.
      {"lossy", 11 * ms, 1, "› Your Current DNS 10.0.0.1: 11 ms; Cloudflare saves about 4 ms per lookup\n"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's targets. References into the old world must not be used after
    // this, which is why each resolver is added again below.
    wd = world();
    auto& sys = wd.add("sys1", "10.0.0.1", "system");
    // The last two arguments are the queries sent and the queries lost: 1 of 10 is the loss of 0.1
    // in the third case.
    wd.up(sys, "udp", {c.sysMedian}, 10, c.sysLost);
    wd.up(cloudflare(), "udp", {10 * ms});
    const std::string out = print();
    EXPECT_NE(out.find(c.want), std::string::npos) << c.what << "\n" << out;
  }
}

// A machine resolver that wins still gets its comparison line, but no set-up hint, as it is
// already in use.
TEST_F(Summary, SystemResolverIsBestWithoutHint) {
  auto& sys = wd.add("sys1", "10.0.0.1", "system");
  sys.UDP = {"10.0.0.1"};
  wd.up(sys, "udp", {3 * ms});
  wd.up(cloudflare(), "udp", {30 * ms});
  EXPECT_EQ(print(),
            "› Fastest: Current DNS 10.0.0.1 over UDP, 3.0 ms (uncached – ms)\n"
            "› Your Current DNS 10.0.0.1 is as fast as any (3.0 ms): no need to change it\n");
}

// The machine's own DoH row ranks like any other and, being in use, needs no setup.
TEST_F(Summary, SystemDohRowIsBestWithoutHint) {
  auto& sys = wd.add("system", "10.0.0.1", "system");
  sys.UDP = {"10.0.0.1"};
  wd.up(sys, "udp", {9 * ms});
  // The comparison line takes the best of the machine resolver's targets, so it shows 4.0 ms from
  // DoH and not 9 ms from UDP.
  target& doh = wd.up(sys, "doh", {4 * ms});
  doh.ip = "10.0.0.1";
  doh.host = "dns.example";
  doh.url = "https://dns.example/dns-query";
  wd.up(cloudflare(), "doh", {30 * ms});
  EXPECT_EQ(print(),
            "› Fastest: Current DNS 10.0.0.1 over DoH, 4.0 ms (uncached – ms)\n"
            "› Your Current DNS 10.0.0.1 is as fast as any (4.0 ms): no need to change it\n");
}

// The slower row is added first on purpose: the output must follow rank, not the order of adding.
// Each saving is measured against the winner at 10 ms, so 20 ms gives 10 and 40 ms gives 30.
TEST_F(Summary, TwoSystemRowsInRankedOrder) {
  auto& slow = wd.add("sys1", "10.0.0.1", "system");
  auto& quick = wd.add("sys2", "10.0.0.2", "system");
  auto& gone = wd.add("sys3", "10.0.0.3", "system");
  wd.up(slow, "udp", {40 * ms});
  wd.up(quick, "udp", {20 * ms});
  wd.down(gone, "udp", "timeout");  // no best: no line
  wd.up(cloudflare(), "udp", {10 * ms});
  EXPECT_EQ(print(),
            "› Fastest: Cloudflare over UDP, 10 ms (uncached – ms)\n"
            "› Your Current DNS 10.0.0.2: 20 ms; Cloudflare saves about 10 ms per lookup\n"
            "› Your Current DNS 10.0.0.1: 40 ms; Cloudflare saves about 30 ms per lookup\n"
            "  To use it: set your DNS servers to 1.1.1.1, 1.0.0.1\n");
}

// Calls setupHint on hand-built targets, without ranking or printing. Plain DNS hints list the
// resolver's addresses of the same family as the target's ip, encrypted ones name the host or URL,
// and a machine resolver gets an empty string for plain and DoH alike.
TEST_F(Summary, SetupHints) {
  auto& cf = cloudflare();
  auto& v6only = wd.add("v6", "V6Only");
  v6only.UDP6 = {"2001:db8::53", "2001:db8::54"};
  auto& sys = wd.add("sys", "10.0.0.1", "system");
  sys.UDP = {"10.0.0.1"};
  // Has no address lists. Its target does carry an ip, but the hint is built from the resolver's
  // lists and so stays empty.
  auto& bare = wd.add("bare", "Bare");
  struct Case { const resolver* r; const char* proto; const char* ip; const char* host; const char* url; std::string want; };
  const Case cases[] = {
      {&cf, "udp", "1.1.1.1", "", "", "To use it: set your DNS servers to 1.1.1.1, 1.0.0.1"},
      {&cf, "tcp", "2606:4700:4700::1111", "", "", "To use it: set your DNS servers to 2606:4700:4700::1111"},
      {&v6only, "udp", "2001:db8::53", "", "", "To use it: set your DNS servers to 2001:db8::53, 2001:db8::54"},
      {&sys, "udp", "10.0.0.1", "", "", ""},
      {&sys, "doh", "10.0.0.1", "dns.example", "https://dns.example/dns-query", ""},
      {&bare, "udp", "192.0.2.1", "", "", ""},
      {&cf, "dot", "1.1.1.1", "one.one.one.one", "",
       "To use it: Private DNS / DNS over TLS host one.one.one.one (Android, iOS profiles, routers)"},
      {&cf, "doh", "1.1.1.1", "", "https://cloudflare-dns.com:8443/dns-query{?dns}",
       "To use it: DNS over HTTPS template https://cloudflare-dns.com:8443/dns-query{?dns} (browser, Windows 11, iOS profiles)"},
      // The user sets up the DoH URL; HTTP/3 is the client's own choice.
      {&cf, "doh3", "1.1.1.1", "cloudflare-dns.com", "https://cloudflare-dns.com/dns-query",
       "To use it: DNS over HTTPS template https://cloudflare-dns.com/dns-query (browsers and systems pick HTTP/3 "
       "themselves)"},
      {&cf, "doq", "1.1.1.1", "dns.example", "",
       "To use it: DNS over QUIC quic://dns.example (AdGuard, routers that support it)"},
  };
  for (const auto& c : cases) {
    target t;
    t.r = c.r;
    // The result is dereferenced unchecked, so the table may only use protocol names that
    // parseProto accepts.
    t.proto = *parseProto(c.proto);
    t.ip = c.ip;
    t.host = c.host;
    // The URL must reach the hint unchanged, with its port and the {?dns} template part.
    t.url = c.url;
    EXPECT_EQ(setupHint(t), c.want) << c.r->Name << " " << c.proto << " " << c.ip;
  }
}

// A rewriter keeps its rank, but the line right under its name says so and
// the set-up line is for the fastest resolver that does not rewrite.
TEST_F(Summary, FastestRewriterIsNamedAndItsHintGoesToTheFastestThatDoesNot) {
  // The flags build the network: the rewriter answers UDP in 1 ms, and altUp adds an honest
  // resolver with UDP at 5 ms and DoT at 8 ms. When nobody else answered, the hint falls back to
  // the rewriter itself.
  struct Case { const char* what; bool plainRewrites, encRewrites, altUp, intercepted; const char* want; };
  const Case cases[] = {
      {"plain fastest rewrites",
       true, false, true, false,
       "› Fastest: Rewriter over UDP, 1.0 ms (uncached – ms)\n"
       "› Rewriter rewrites NXDOMAIN; fastest that does not: Honest over UDP, 5.0 ms\n"
       "› Fastest encrypted: Honest over DoT, 8.0 ms\n"
       "  To use it: set your DNS servers to 192.0.2.2\n"},
      // One rewriting protocol marks the resolver, as the table's column does.
      {"rewrites on its encrypted target only",
       false, true, true, false,
       "› Fastest: Rewriter over UDP, 1.0 ms (uncached – ms)\n"
       "› Rewriter rewrites NXDOMAIN; fastest that does not: Honest over UDP, 5.0 ms\n"
       "› Fastest encrypted: Honest over DoT, 8.0 ms\n"
       "  To use it: set your DNS servers to 192.0.2.2\n"},
      {"nobody else answered",
       true, false, false, false,
       "› Fastest: Rewriter over UDP, 1.0 ms (uncached – ms)\n"
       "› Rewriter rewrites NXDOMAIN: it answers names that do not exist\n"
       "  To use it: set your DNS servers to 192.0.2.1\n"},
      // Plain DNS answered by an interceptor is neither ranked nor held
      // against the resolver; its encrypted target is fastest and honest.
      {"only the interceptor rewrites",
       true, false, true, true,
       "› Fastest: Honest over DoT, 8.0 ms (uncached – ms)\n"
       "  To use it: Private DNS / DNS over TLS host dns.honest.example (Android, iOS profiles, routers)\n"},
  };
  for (const auto& c : cases) {
    wd = world();
    wd.res.intercept = c.intercepted;
    auto& rw = wd.add("rewriter", "Rewriter");
    rw.UDP = {"192.0.2.1"};
    // wd.up returns the new target, so the flag is set on the very target just added.
    wd.up(rw, "udp", {1 * ms}).nxRewrite = c.plainRewrites;
    // At 30 ms this DoH target loses to the honest DoT at 8 ms. Its one effect is to mark the
    // whole resolver as rewriting, including its faster UDP.
    if (c.encRewrites) wd.up(rw, "doh", {30 * ms}).nxRewrite = true;
    if (c.altUp) {
      auto& honest = wd.add("honest", "Honest");
      honest.UDP = {"192.0.2.2"};
      wd.up(honest, "udp", {5 * ms});
      wd.up(honest, "dot", {8 * ms}).host = "dns.honest.example";
    }
    EXPECT_EQ(print(), c.want) << c.what;
  }
}

// The machine's own resolver is compared with the resolver the advice names,
// not with a faster one that makes answers up.
TEST_F(Summary, SystemComparedWithTheFastestThatDoesNotRewrite) {
  // The yardstick is the honest resolver at 5 ms, not the rewriter at 1 ms: a machine resolver at
  // 20 ms is told it saves 15, not 19. If the machine's resolver is quick but rewrites, no
  // comparison is printed, while the hint still names the honest one.
  struct Case { const char* what; Nanos system; bool systemRewrites; const char* want; bool honestHinted; };
  const Case cases[] = {
      {"slower than both", 20 * ms, false, "› Your Current DNS 10.0.0.1: 20 ms; Honest saves about 15 ms per lookup\n",
       true},
      // The fastest that does not rewrite is the machine's own: nothing to set up.
      {"between them", 4 * ms, false, "› Your Current DNS 10.0.0.1 is as fast as any (4.0 ms): no need to change it\n",
       false},
      {"itself a slow rewriter", 20 * ms, true,
       "› Your Current DNS 10.0.0.1: 20 ms; Honest saves about 15 ms per lookup\n", true},
      {"itself a quick rewriter", 4 * ms, true, "", true},
  };
  for (const auto& c : cases) {
    wd = world();
    auto& rw = wd.add("rewriter", "Rewriter");
    rw.UDP = {"192.0.2.1"};
    wd.up(rw, "udp", {1 * ms}).nxRewrite = true;
    auto& honest = wd.add("honest", "Honest");
    honest.UDP = {"192.0.2.2"};
    wd.up(honest, "udp", {5 * ms});
    // Added last, though its rank varies by case: 20 ms is behind the honest resolver and 4 ms is
    // ahead of it.
    wd.up(wd.add("sys1", "10.0.0.1", "system"), "udp", {c.system}).nxRewrite = c.systemRewrites;
    const std::string out = print();
    const std::string mine = "› Your Current DNS";
    const auto at = out.find(mine);
    // Cuts out the comparison line with its newline. An empty string stands for no such line,
    // which lets the last case use the same check.
    const std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) + 1 - at);
    EXPECT_EQ(line, c.want) << c.what << "\n" << out;
    const bool hinted = out.find("  To use it: set your DNS servers to 192.0.2.2\n") != std::string::npos;
    EXPECT_EQ(hinted, c.honestHinted) << c.what << "\n" << out;
  }
}

// The fastest encrypted target is a rewriter: the same line under its own.
TEST_F(Summary, FastestEncryptedRewriterIsNamedWithTheFastestEncryptedThatDoesNot) {
  // The alternative is sought among encrypted targets only: the line names DoQ at 9.0 ms although
  // an honest UDP target answers in 2.0 ms. The hint stays with the overall winner.
  auto& cf = cloudflare();
  wd.up(cf, "udp", {2 * ms});
  auto& rw = wd.add("rewriter", "Rewriter");
  wd.up(rw, "doh", {6 * ms}).nxRewrite = true;
  wd.up(wd.add("honest", "Honest"), "doq", {9 * ms}).host = "dns.honest.example";
  EXPECT_EQ(print(),
            "› Fastest: Cloudflare over UDP, 2.0 ms (uncached – ms)\n"
            "› Fastest encrypted: Rewriter over DoH, 6.0 ms\n"
            "› Rewriter rewrites NXDOMAIN; fastest that does not: Honest over DoQ, 9.0 ms\n"
            "  To use it: set your DNS servers to 1.1.1.1, 1.0.0.1\n");
}

// Turns milliseconds into whole nanoseconds, so 10.2 becomes 10,200,000. The cast drops any
// fraction of a nanosecond.
std::vector<Nanos> millis(std::initializer_list<double> values) {
  std::vector<Nanos> out;
  for (double v : values) out.push_back(static_cast<Nanos>(v * 1e6));
  return out;
}

// The winner against the fastest of the other resolvers, on their cached samples.
TEST_F(Summary, TieLineOnlyWhenWinnerAndRunnerUpCannotBeToldApart) {
  // The medians of the first two sets are 12.05 and 12.25 ms, only 0.2 apart while each set
  // spreads over nearly 4 ms, so neither is clearly ahead. The third set has a median of 14.45 ms,
  // and just its lowest values overlap with the first.
  const auto fast = millis({10.2, 12.1, 11.0, 13.4, 12.0, 11.3, 14.1, 10.6, 12.4, 13.0});
  const auto close = millis({11.1, 13.2, 12.2, 12.3, 10.4, 14.0, 11.2, 13.1, 12.5, 11.6});
  const auto slower = millis({14.1, 14.4, 14.2, 14.9, 14.3, 14.6, 14.0, 14.5, 14.8, 14.7});
  const std::string tie = "› Cloudflare and Google: too close to call; more rounds (-n) can separate them\n";
  // In the third case four samples a side overlap heavily, yet no tie is claimed: with so few, the
  // report makes no statement at all.
  struct Case { const char* what; std::vector<Nanos> cf, google, cfDot; bool wantTie; };
  const Case cases[] = {
      {"clearly tied", fast, close, {}, true},
      {"clearly apart", fast, slower, {}, false},
      {"too few samples", {10 * ms, 11 * ms, 12 * ms, 13 * ms}, {11 * ms, 12 * ms, 13 * ms, 14 * ms}, {}, false},
      // Only another resolver counts as the runner-up, however close the
      // winner's own other protocol is.
      {"own protocol close, other resolver apart", fast, slower, close, false},
  };
  for (const auto& c : cases) {
    wd = world();
    auto& cf = cloudflare();
    wd.up(cf, "udp", c.cf);
    // A second protocol of the winner, there to show that it cannot take the runner-up's place.
    if (!c.cfDot.empty()) wd.up(cf, "dot", c.cfDot).host = "one.one.one.one";
    wd.up(wd.add("google", "Google"), "udp", c.google);
    const std::string out = print();
    EXPECT_EQ(out.find(tie) != std::string::npos, c.wantTie) << c.what << "\n" << out;
    if (c.wantTie) {
      // The first newline ends the "Fastest" line. The tie text has to start right after it, so
      // the position before the tie must be that same newline.
      EXPECT_EQ(out.find("\n"), out.find(tie) - 1) << "right under the fastest\n" << out;
    }
  }
  // The coloured form needs its own search text, because escapes around the two names split the
  // plain sentence. The marker is yellow, where recommendations have a green one.
  wd = world();
  wd.up(cloudflare(), "udp", fast);
  wd.up(wd.add("google", "Google"), "udp", close);
  color = true;
  EXPECT_NE(print().find("\33[33m› \33[0m\33[1mCloudflare\33[0m and \33[1mGoogle\33[0m: too close"), std::string::npos)
      << print();
}

TEST_F(Summary, ChangedLineWhenTheEarlierFastestWasAnotherResolver) {
  struct Case { const char* what; const char* earlier; const char* want; };
  const Case cases[] = {
      {"another resolver then",
       R"({"version": "0.2.3", "results": [{"resolver": "google", "name": "Google", "proto": "doh", "score": 9}]})",
       "› The fastest has changed since the earlier run (then Google over DoH)\n"},
      {"the same resolver over another protocol",
       R"({"version": "0.2.3", "results": [{"resolver": "cloudflare", "proto": "dot", "score": 9}]})", nullptr},
      {"nothing ranked then",
       R"({"version": "0.2.3", "results": [{"resolver": "google", "proto": "udp", "median_ms": 9}]})", nullptr},
      {"the lowest score counts, not the order",
       R"({"version": "0.2.3", "results": [{"resolver": "cloudflare", "proto": "udp", "score": 9},
           {"resolver": "quad9", "name": "Quad9", "proto": "udp", "score": 8.5}]})",
       "› The fastest has changed since the earlier run (then Quad9 over UDP)\n"},
  };
  // Filled once, before the loop: the current results stay the same and only the earlier run
  // varies.
  wd.up(cloudflare(), "udp", {10 * ms});
  for (const auto& c : cases) {
    auto earlier = parseEarlier(c.earlier);
    // ASSERT rather than EXPECT, because the value is dereferenced just below and a failed parse
    // has none.
    ASSERT_TRUE(earlier) << c.what << ": " << earlier.error().text;
    // Bypasses print(), which has no way to pass an earlier run.
    const std::string got = testing::termSummary(wd.res, false, &*earlier);
    // A null want means that the line must be absent. Otherwise the whole output is compared,
    // which also fixes the line's place between the winner and the hint.
    if (c.want)
      EXPECT_EQ(got, "› Fastest: Cloudflare over UDP, 10 ms (uncached – ms)\n" + std::string(c.want) +
                            "  To use it: set your DNS servers to 1.1.1.1, 1.0.0.1\n") << c.what;
    else
      EXPECT_EQ(got.find("changed"), std::string::npos) << c.what << "\n" << got;
  }
}

// Verdicts come after the recommendation, in protocol order, then what
// works, and all before the busy line.
TEST_F(Summary, VerdictLinesAfterTheRecommendationThenWhatWorks) {
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    auto& r = wd.add(names[i], names[i]);
    // UDP answers at 10, 12 and 14 ms. These three answers are the contrast the verdicts quote:
    // the resolvers can be reached, so the failures belong to the protocol.
    wd.up(r, "udp", {(10 + 2 * i) * ms});
    // DoT is recorded before TCP, yet the TCP verdict prints first, so the printed order does not
    // come from the order of adding.
    wd.failed(r, "dot", FailStep::connect, FailKind::timedOut).host = std::string(names[i]) + ".example";
    wd.failed(r, "tcp", FailStep::connect, FailKind::refused);
    // Only one resolver offers DoH. It wins at 8 ms and is also the one named in the "works here"
    // line.
    if (i == 0) wd.up(r, "doh", {8 * ms}).url = "https://a.example/dns-query";
  }
  // All twenty waits are equal, so the expected 5.0 ms does not depend on which statistic the busy
  // line uses.
  wd.res.busy.waits = std::vector<Nanos>(20, 5 * ms);
  EXPECT_EQ(print(),
            "› Fastest: A over DoH, 8.0 ms (uncached – ms)\n"
            "  To use it: DNS over HTTPS template https://a.example/dns-query (browser, Windows 11, iOS profiles)\n"
            "› DNS (TCP 53) is refused: all 3 connections refused; 3 answered over UDP\n"
            "› DoT (TCP 853) looks blocked: all 3 timed out at connect; 3 answered over UDP\n"
            "› DoH (TCP 443) works here: fastest A, 8.0 ms\n"
            "› Busy machine: replies waited up to 5.0 ms to be read (not in the times)\n");
  // A blocked protocol gets a yellow marker and a working one a green marker, with the resolver's
  // name in bold.
  color = true;
  const std::string coloured = print();
  EXPECT_NE(coloured.find("\33[33m› \33[0mDoT (TCP 853) looks blocked"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\33[32m› \33[0mDoH (TCP 443) works here: fastest \33[1mA\33[0m, 8.0 ms"), std::string::npos)
      << coloured;
}

// The fastest's answers may send you to distant web servers: the summary names
// the resolver whose modelled first byte comes clearly sooner, right under
// the fastest, and keeps the set-up hint for the fastest.
TEST_F(Summary, FasterForTheWebOnlyWhenClearlySooner) {
  // The expected figures follow median plus three times the edge time: B gives 12 + 3 × 5 = 27 ms
  // against 10 + 3 × 20 = 70 for A. The advice appears only when the gain is above 5 ms and also
  // above a tenth of the better time, so 40 against 35 stays silent and 40 against 34.7 does not.
  const std::string distant = "› Its answers send you to servers 20 ms away; B's: 5.0 ms\n";
  struct Case {
    const char* what;
    Nanos aEdge;            // A: the fastest, 10 ms
    Nanos bMedian, bEdge;   // B, the other resolver
    bool bRewrites;
    Nanos cEdge;            // C: 14 ms, honest; -1: no C
    std::string want;       // the lines between the fastest and the fastest encrypted
  };
  const Case cases[] = {
      {"farther", 20 * ms, 12 * ms, 5 * ms, false, -1,
       distant + "› Fastest for the web: B over UDP, about 27 ms to the first byte\n"},
      {"agrees", 5 * ms, 12 * ms, 20 * ms, false, -1, ""},
      // 310 ms against 290: 20 ms sooner, but not by more than a tenth of 290.
      {"within 10 %", 100 * ms, 20 * ms, 90 * ms, false, -1, ""},
      // 40 ms against 35 and 34.7.
      {"exactly 5 ms", 10 * ms, 11 * ms, 8 * ms, false, -1, ""},
      {"just over 5 ms", 10 * ms, 11 * ms, 7'900'000, false, -1,
       "› Its answers send you to servers 10 ms away; B's: 7.9 ms\n"
       "› Fastest for the web: B over UDP, about 35 ms to the first byte\n"},
      {"fastest not measured", -1, 12 * ms, 5 * ms, false, -1, ""},
      {"nobody else measured", 20 * ms, 12 * ms, -1, false, -1, ""},
      {"the best for the web rewrites", 20 * ms, 12 * ms, 5 * ms, true, -1, ""},
      {"the next best for the web does not", 20 * ms, 12 * ms, 5 * ms, true, 6 * ms,
       "› Its answers send you to servers 20 ms away; C's: 6.0 ms\n"
       "› Fastest for the web: C over UDP, about 32 ms to the first byte\n"},
  };
  for (const auto& c : cases) {
    wd = world();
    auto& a = wd.add("a", "A");
    a.UDP = {"192.0.2.1"};
    // An edge of -1 means not measured. Without a figure for the winner there is nothing to
    // compare, so no advice is given.
    wd.up(a, "udp", {10 * ms}).edge = c.aEdge;
    // A's own nearer protocol is no other resolver.
    target& aDoh = wd.up(a, "doh", {13 * ms});
    aDoh.url = "https://a.example/dns-query";
    // By the same sum this target needs 13 + 3 × 1 = 16 ms and would beat B and C in every case.
    // The expected lines hold only if the winner's own protocols are left out.
    aDoh.edge = 1 * ms;
    target& b = wd.up(wd.add("b", "B"), "udp", {c.bMedian});
    b.edge = c.bEdge;
    b.nxRewrite = c.bRewrites;
    // C's 14 + 3 × 6 = 32 ms is behind B's 27, so it is named only when B rewrites.
    if (c.cEdge >= 0) wd.up(wd.add("c", "C"), "udp", {14 * ms}).edge = c.cEdge;
    const std::string top = "› Fastest: A over UDP, 10 ms (uncached – ms)\n";
    const std::string rest =
        "› Fastest encrypted: A over DoH, 13 ms\n"
        "  To use it: set your DNS servers to 192.0.2.1\n";
    EXPECT_EQ(print(), top + c.want + rest) << c.what;
    // The page and the files take the same decision from the model.
    const report m = testing::reportOf(wd.res);
    const target* forWeb = m.forWeb;
    // Reads the expected name from the text as the one character after "; ". This works because
    // the resolvers here have one-letter names. An empty want means the model must hold no target
    // for the web.
    EXPECT_EQ(forWeb ? forWeb->r->Name : "", c.want.empty() ? "" : c.want.substr(c.want.find("; ") + 2, 1)) << c.what;
  }
  // The remark about distant servers gets a yellow marker and the recommendation below it a green
  // one.
  color = true;
  wd = world();
  wd.up(wd.add("a", "A"), "udp", {10 * ms}).edge = 20 * ms;
  wd.up(wd.add("b", "B"), "udp", {12 * ms}).edge = 5 * ms;
  EXPECT_NE(print().find("\33[33m› \33[0mIts answers send you to servers 20 ms away; \33[1mB\33[0m's: 5.0 ms\n"
                         "\33[32m› \33[0mFastest for the web: \33[1mB\33[0m over UDP"),
            std::string::npos)
      << print();
}

// Failures that support no verdict change nothing in the summary.
TEST_F(Summary, FailuresWithoutAVerdictAddNothing) {
  // Two DoT failures of different kinds, a timeout at connect and a reset during TLS, share no
  // cause that could be blamed on the network. The output must be the same as if DoT had not been
  // tried.
  auto& r = cloudflare();
  wd.up(r, "udp", {10 * ms});
  wd.failed(r, "dot", FailStep::connect, FailKind::timedOut).host = "one.one.one.one";
  wd.failed(wd.add("b", "B"), "dot", FailStep::tls, FailKind::reset).host = "b.example";
  EXPECT_EQ(print(),
            "› Fastest: Cloudflare over UDP, 10 ms (uncached – ms)\n"
            "  To use it: set your DNS servers to 1.1.1.1, 1.0.0.1\n");
}

}  // namespace
}  // namespace tovarix
