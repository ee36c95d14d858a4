/*
 * Checks the JSON writer at two levels: how a single number or string is spelled, and what a whole
 * report holds. The report tests fill a world with resolvers and targets, turn its result into a
 * report with reportOf, and hand that to toJSON. Exact text is compared where bytes or member
 * order matter, through a golden file or a literal; elsewhere nlohmann::json parses the text and
 * single members are looked up. Many members are left out when they have no value, so presence is
 * tested with contains as well as by value.
 */
#include "report/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "fixture.h"

namespace tovarix {
namespace {

using testing::expectGolden;
using testing::ms;
using testing::world;

// The digits are the fewest that still identify the double, so 1.0 / 3 takes sixteen of them, but
// exponent form is not used: 1e-7 becomes 0.0000001 and 1e21 is written out in full. Negative zero
// loses its sign. Infinity and NaN, which JSON cannot express, become null.
TEST(JsonNumber, ShortestWithoutExponent) {
  struct Case { double v; const char* want; };
  const Case cases[] = {
      {0, "0"},           {-0.0, "0"},          {12, "12"},         {0.1, "0.1"},
      {12.35, "12.35"},   {0.333, "0.333"},     {1.0 / 3, "0.3333333333333333"},
      {-1.5, "-1.5"},     {1e-7, "0.0000001"},  {123456789.12, "123456789.12"},
      {1e21, "1000000000000000000000"},         {4294967295, "4294967295"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.v), c.want) << c.v;
}

// Angle brackets, ampersands, U+2028 and U+2029 are escaped, which lets the text stand inside an
// HTML script. 0x7f and non-ASCII text pass through unchanged, while a byte that is not valid
// UTF-8 turns into U+FFFD. The input with an embedded NUL gives its length, since a plain literal
// would end at the NUL.
TEST(JsonString, EscapesLikeAWebSafeEncoder) {
  struct Case { std::string in; const char* want; };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"阿里 Zürich", "\"阿里 Zürich\""},
      {"bad\xff", "\"bad\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << testing::showEscapes(c.in);
}

class Json : public testing::reportTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts from its own world.
  world wd;
};

TEST_F(Json, EveryMemberInOrder) {
  wd.res.names = {"a.example", "b.example"};
  auto from = std::make_shared<Origin>();
  from->City = "Zürich";
  from->Country = "CH";
  wd.res.from = from;
  auto& lab = wd.add("lab", "Test <Lab>");
  auto& slow = wd.add("slow", "Slow");
  // One loss in three stays below one half, so this target can still be ranked, unlike dot below
  // with six in ten.
  target& udp = wd.up(lab, "udp", {8 * ms, 8 * ms, 8 * ms}, 3, 1);  // loss 1/3
  udp.ip = "127.0.0.1";
  udp.egress = "127.0.0.9";
  udp.dnssec = 0;
  testing::setEdge(udp,
                   {testing::hop("cdn.example", "192.0.2.1", 9 * ms),
                    testing::hop("b.example", "0.0.0.0", edgeState::blocked)},
                   testing::hop("any.example", "192.0.2.9", 4 * ms));
  target& dot = wd.up(lab, "dot", {10 * ms, 20 * ms, 12'345'678}, 10, 6);  // loss 0.6: no score
  dot.ip = "127.0.0.1";
  dot.host = "dns.lab.test";
  dot.hsParts.total = 12'345'678;
  dot.uncached = {33'333'333};
  dot.nxRewrite = true;
  // The error text carries HTML characters, quotes and U+2028, so the escaping is exercised inside
  // a full document too.
  target& doq = wd.down(lab, "doq", "tls: <bad> & \"odd\"\u2028");
  doq.ip = "127.0.0.1";
  doq.host = "dns.lab.test";
  doq.sent = 0;
  // With nothing sent there is no loss ratio to work out; such a target still counts as rankable.
  target& doh = wd.up(lab, "doh", {5 * ms}, 0, 0);
  doh.url = "https://doh.lab.test/dns-query";
  doh.dnssec = 1;
  doh.ecs = 1;
  wd.up(slow, "udp", {90 * ms}).ip = "127.0.0.2";  // ranked after lab, written after it
  useColor = true;  // never colours JSON
  const std::string doc = toJSON(testing::reportOf(wd.res, "built-in", 12'250 * ms));
  expectGolden("report.json", doc);
  // A second parser has to accept the text, because a golden file that was itself malformed would
  // still match byte for byte.
  EXPECT_TRUE(nlohmann::json::accept(doc));
}

TEST_F(Json, InterceptedPlainHasTimesButNoScore) {
  wd.res.intercept = true;
  auto& r = wd.add("r", "R");
  wd.up(r, "udp", {3 * ms});
  wd.up(r, "tcp", {4 * ms});
  wd.up(r, "doh", {9 * ms});
  const auto doc = nlohmann::json::parse(toJSON(testing::reportOf(wd.res, "x", 0)));
  // A fatal check, since the loop below would pass without testing anything if the list were
  // empty.
  ASSERT_EQ(doc["results"].size(), 3u);
  for (const auto& t : doc["results"]) {
    EXPECT_TRUE(t.contains("median_ms")) << t;
    // Interception takes the score from plain udp and tcp only; doh is encrypted and keeps its
    // score.
    EXPECT_EQ(t.contains("score"), t["proto"] == "doh") << t;
  }
  EXPECT_EQ(doc["intercepted"], true);
}

// doh3 is a protocol like any other; alt_svc_h3 appears only where a DoH
// server advertised HTTP/3, so reports without it stay as they were.
TEST_F(Json, DoH3AndTheAltSvcMark) {
  auto& r = wd.add("cf", "CF");
  target& doh = wd.up(r, "doh", {9 * ms});
  doh.url = "https://cf.example/dns-query";
  doh.altSvcH3 = true;
  target& doh3 = wd.up(r, "doh3", {7 * ms});
  doh3.url = doh.url;
  target& doq = wd.up(r, "doq", {8 * ms});
  doq.host = "cf.example";
  auto& other = wd.add("other", "Other");
  wd.up(other, "doh", {30 * ms}).url = "https://other.example/dns-query";
  const auto doc = nlohmann::json::parse(toJSON(testing::reportOf(wd.res, "x", 0)));
  std::vector<std::string> order;
  for (const auto& t : doc["results"]) {
    order.push_back(t["resolver"].get<std::string>() + "/" + t["proto"].get<std::string>());
    const bool marked = t["resolver"] == "cf" && t["proto"] == "doh";
    EXPECT_EQ(t.contains("alt_svc_h3"), marked) << t;
    if (marked) {
      EXPECT_EQ(t["alt_svc_h3"], true);
    }
  }
  // The resolvers follow their ranking, cf with 7 ms before other with 30. Within cf the targets
  // are not sorted by score: doh (9) stays ahead of doh3 (7) and doq (8).
  EXPECT_EQ(order, (std::vector<std::string>{"cf/doh", "cf/doh3", "cf/doq", "other/doh"}));
  EXPECT_EQ(doc["results"][1]["url"], "https://cf.example/dns-query");
  // Index 1 is doh3, as the order check shows. Its one 7 ms sample without loss gives a score of
  // 7.
  EXPECT_EQ(doc["results"][1]["score"], 7);
}

TEST_F(Json, NoTargetsNoOrigin) {
  wd.res.names = {"a.example"};
  wd.res.fam = "IPv6";
  // The whole text is compared, so indentation, name order and the version string are all fixed
  // here. An empty target list is written as null, not as [], and so is the absent origin.
  EXPECT_EQ(toJSON(testing::reportOf(wd.res, "offline", 12'240 * ms)),
            "{\n"
            "  \"family\": \"IPv6\",\n"
            "  \"from\": null,\n"
            "  \"injected\": false,\n"
            "  \"intercepted\": false,\n"
            "  \"list\": \"offline\",\n"
            "  \"names\": [\n"
            "    \"a.example\"\n"
            "  ],\n"
            "  \"results\": null,\n"
            "  \"seconds\": 12.2,\n"
            "  \"version\": \"0.2.3\"\n"
            "}");
}

// Only the steps of each target's protocol, and the distance split where the
// network's round trip is known.
TEST_F(Json, HandshakeStepsClockAndDistanceWhereKnown) {
  auto& r = wd.add("lab", "Lab");
  target& udp = wd.up(r, "udp", {12'500'000});
  // The median is 12.5 ms and 12.1 of it is network, which leaves 0.4 for resolver_ms.
  udp.netRtt = 12'100'000;
  target& dot = wd.up(r, "dot", {13 * ms});
  // The kernel flag decides handshake_clock: set here it gives "kernel", while doq below leaves it
  // unset and gets "program". The distance split is 13 - 12.1 = 0.9 ms for the resolver.
  dot.hsParts = {.total = 24'600'000, .tcp = 12'100'000, .tls = 12'500'000, .kernel = true};
  dot.netRtt = 12'100'000;
  target& doq = wd.up(r, "doq", {10 * ms});
  doq.hsParts = {.total = 12'900'000, .quic = 9'800'000, .retry = 3'100'000};
  target& down = wd.down(r, "tcp", "refused");
  down.hsParts.tcp = 1 * ms;  // a failed target shows none of it
  down.netRtt = 1 * ms;
  const auto doc = nlohmann::json::parse(toJSON(testing::reportOf(wd.res, "x", 0)));
  std::map<std::string, nlohmann::json> by;
  for (const auto& t : doc["results"]) by[t["proto"]] = t;

  // Every key is tried on every target, so a member that should not be there fails too; looping
  // over the wanted members alone would miss it.
  const char* const keys[] = {"handshake_tcp_ms", "handshake_tls_ms", "handshake_quic_ms", "handshake_retry_ms",
                              "handshake_clock", "network_ms", "resolver_ms"};
  const std::map<std::string, nlohmann::json> want = {
      {"udp", {{"network_ms", 12.1}, {"resolver_ms", 0.4}}},
      {"dot", {{"handshake_tcp_ms", 12.1}, {"handshake_tls_ms", 12.5}, {"handshake_clock", "kernel"},
               {"network_ms", 12.1}, {"resolver_ms", 0.9}}},
      {"doq", {{"handshake_quic_ms", 9.8}, {"handshake_retry_ms", 3.1}, {"handshake_clock", "program"}}},
      {"tcp", nlohmann::json::object()},
  };
  for (const auto& [proto, w] : want) {
    // Without this stop, by[proto] would insert a null for a missing protocol, and null contains
    // no key, so the tcp case would pass although its target was never written.
    ASSERT_TRUE(by.count(proto)) << proto;
    for (const char* k : keys) {
      EXPECT_EQ(by[proto].contains(k), w.contains(k)) << proto << " " << k;
      if (w.contains(k)) EXPECT_EQ(by[proto][k], w[k]) << proto << " " << k;
    }
  }
}

// Each edge name with its address and round trip or the state that kept it
// unmeasured; the target's edge and web time only when known; the run's
// baseline among the members in name order.
TEST_F(Json, EdgeNamesWebTimeAndTheBaseline) {
  using testing::hop;
  auto& r = wd.add("lab", "Lab");
  testing::setEdge(wd.up(r, "udp", {10 * ms}),
                   {hop("cdn.example", "192.0.2.1", 12'345'678), hop("a.example", "0.0.0.0", edgeState::blocked),
                    hop("b.example", "10.0.0.1", edgeState::notPublic), hop("c.example", "", edgeState::noAnswer),
                    hop("d.example", "192.0.2.4", edgeState::error, "connect: connection refused")},
                   hop("any.example", "192.0.2.9", 4 * ms));
  testing::setEdge(wd.up(r, "dot", {20 * ms}), {hop("cdn.example", "0.0.0.0", edgeState::blocked)},
                   hop("any.example", "192.0.2.9", 6 * ms));
  wd.up(r, "doh", {30 * ms});
  const std::string text = toJSON(testing::reportOf(wd.res, "x", 0));
  const auto doc = nlohmann::json::parse(text);
  std::map<std::string, nlohmann::json> by;
  for (const auto& t : doc["results"]) by[t["proto"]] = t;
  EXPECT_EQ(by["udp"]["edge"], nlohmann::json::parse(R"([
      {"name": "cdn.example", "address": "192.0.2.1", "rtt_ms": 12.35},
      {"name": "a.example", "address": "0.0.0.0", "state": "blocked"},
      {"name": "b.example", "address": "10.0.0.1", "state": "not_public"},
      {"name": "c.example", "state": "no_answer"},
      {"name": "d.example", "address": "192.0.2.4", "state": "error", "error": "connect: connection refused"}])"));
  // Only cdn.example has a measured round trip, so the unmeasured names do not pull the edge time
  // up or down.
  EXPECT_EQ(by["udp"]["edge_ms"], 12.35);
  // Rounding comes last: the exact sum is 47.037, written as 47.04, whereas starting from the
  // rounded 12.35 would give 47.05.
  EXPECT_EQ(by["udp"]["web_ms"], 47.04);  // 10 + 3 × 12.345678
  EXPECT_TRUE(by["dot"].contains("edge"));
  // dot has an edge list but its only name is blocked, and doh was not checked at all; neither has
  // a round trip to build these times from.
  for (const auto& proto : {"dot", "doh"}) {
    EXPECT_FALSE(by[proto].contains("edge_ms")) << proto;
    EXPECT_FALSE(by[proto].contains("web_ms")) << proto;
  }
  EXPECT_FALSE(by["doh"].contains("edge"));
  // The udp and dot targets measured the baseline at 4 and 6 ms, and the median of the two is 5.
  EXPECT_EQ(doc["edge_baseline"],
            nlohmann::json::parse(R"({"name": "any.example", "address": "192.0.2.9", "rtt_ms": 5})"));
  // Order is checked on the raw text because nlohmann::json sorts object members itself, so the
  // parsed document cannot show how they were written.
  EXPECT_LT(text.find("\"edge_baseline\""), text.find("\"family\"")) << "members in name order";

  wd = world();
  wd.up(wd.add("lab", "Lab"), "udp", {10 * ms});
  EXPECT_FALSE(nlohmann::json::parse(toJSON(testing::reportOf(wd.res, "x", 0))).contains("edge_baseline"));
}

TEST_F(Json, BusyFiguresWhateverTheSummarySays) {
  wd.up(wd.add("lab", "Lab"), "udp", {10 * ms});
  struct Case {
    const char* what;
    busyness busy;
    nlohmann::json want;  // null: no "busy" member
  };
  // The p90 figures interpolate between samples: for 3 and 4.7 ms it is 3 + 0.9 × 1.7 = 4.53, and
  // for 13.6 and 13.8 it is 13.78. Without stamped replies both reply_wait members are left out
  // instead of being written as 0. The last case is far later than the busy one, yet "said" is
  // false, because its grain and quiet figures are just as high.
  const Case cases[] = {
      {"nothing recorded", {}, nullptr},
      {"stamped, quiet",
       {.waits = {10'000, 20'000, 30'000}, .unstamped = 0, .timerLate = {40'000, 100'000}},
       {{"replies_stamped", 3}, {"replies_unstamped", 0}, {"reply_wait_max_ms", 0.03}, {"reply_wait_p90_ms", 0.03},
        {"timer_late_max_ms", 0.1}, {"timer_late_p90_ms", 0.09}, {"timer_grain_ms", 0}, {"timer_quiet_median_ms", 0}, {"timer_quiet_p90_ms", 0}, {"said", false}}},
      {"unstamped, busy timer",
       {.waits = {}, .unstamped = 7, .timerLate = {3 * ms, 4'700'000}},
       {{"replies_stamped", 0}, {"replies_unstamped", 7}, {"timer_late_max_ms", 4.7}, {"timer_late_p90_ms", 4.53},
        {"timer_grain_ms", 0}, {"timer_quiet_median_ms", 0}, {"timer_quiet_p90_ms", 0}, {"said", true}}},
      {"unstamped, a coarse timer on a quiet machine",
       {.waits = {}, .unstamped = 7, .timerLate = {13'600'000, 13'800'000}, .timerGrain = 13'600'000,
        .timerQuietMedian = 13'800'000, .timerQuietP90 = 14'100'000},
       {{"replies_stamped", 0}, {"replies_unstamped", 7}, {"timer_late_max_ms", 13.8}, {"timer_late_p90_ms", 13.78},
        {"timer_grain_ms", 13.6}, {"timer_quiet_median_ms", 13.8}, {"timer_quiet_p90_ms", 14.1}, {"said", false}}},
  };
  for (const auto& c : cases) {
    wd.res.busy = c.busy;
    const std::string text = toJSON(testing::reportOf(wd.res, "x", 0));
    const auto doc = nlohmann::json::parse(text);
    // doc is const, and reading a key it lacks is undefined in nlohmann::json, so the absent case
    // is settled with contains and skips the rest.
    if (c.want.is_null()) {
      EXPECT_FALSE(doc.contains("busy")) << c.what;
      continue;
    }
    EXPECT_EQ(doc["busy"], c.want) << c.what;
    // rfind with position 0 can only match at the very start, which makes this a starts-with test.
    EXPECT_EQ(text.rfind("{\n  \"busy\": {", 0), 0u) << "members in name order";
  }
}

// Halves go up: 12.25 is exact in binary and gives 12.3, where rounding to even would give 12.2.
// Likewise 49 ms drops to 0 and 50 ms becomes 0.1.
TEST_F(Json, SecondsRoundToOneDecimal) {
  struct Case { Nanos d; double want; };
  const Case cases[] = {
      {12'250 * ms, 12.3}, {12'240 * ms, 12.2}, {0, 0}, {49 * ms, 0}, {50 * ms, 0.1}, {3 * kSecond, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nlohmann::json::parse(toJSON(testing::reportOf(wd.res, "x", c.d)))["seconds"].get<double>(), c.want) << c.d;
}

}  // namespace
}  // namespace tovarix
