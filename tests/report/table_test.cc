#include "report/table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "fixture.h"
#include "report/rank.h"
#include "report/took.h"

namespace tovarix {
namespace {

using testing::expectGolden;
using testing::ms;
using testing::showEscapes;
using testing::stripEscapes;
using testing::world;

class Table : public testing::reportTest {
 protected:
  std::string print(std::string_view source, bool verbose, Nanos elapsed) {
    StringWriter w;
    runOpts opts;
    opts.rounds = 5;
    printResult(w, wd.res, source, verbose, elapsed, opts);
    return w.text;
  }
  // The header and row lines: from the line after the first empty one up to the next empty one.
  static std::vector<std::string> tableLines(const std::string& out) {
    auto lines = splitText(out, "\n");
    std::vector<std::string> got;
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].empty()) ++i;
    for (++i; i < lines.size() && !lines[i].empty(); ++i) got.push_back(lines[i]);
    return got;
  }
  world wd;
};

TEST_F(Table, SampleRun) {
  testing::buildSample(wd);
  const std::string plain = print("127.0.0.1:18443", false, 65'400 * ms);
  expectGolden("table.txt", plain);
  useColor = true;
  const std::string coloured = print("127.0.0.1:18443", false, 65'400 * ms);
  expectGolden("table_colour.txt", showEscapes(coloured));
  EXPECT_EQ(stripEscapes(coloured), plain);
}

TEST_F(Table, InterceptedNetworkVerboseBuiltinList) {
  testing::buildSample(wd);
  wd.res.intercept = true;
  wd.res.inject = true;  // only the interception warning shows
  const std::string plain = print("built-in", true, 1'500 * ms);
  expectGolden("table_intercept.txt", plain);
  useColor = true;
  const std::string coloured = print("built-in", true, 1'500 * ms);
  expectGolden("table_intercept_colour.txt", showEscapes(coloured));
  EXPECT_EQ(stripEscapes(coloured), plain);
}

TEST_F(Table, InjectionWarningAlone) {
  testing::buildSample(wd);
  wd.res.inject = true;
  const std::string out = print("x", false, 0);
  EXPECT_NE(out.find("\n! Forged answers are injected"), std::string::npos) << out;
  EXPECT_EQ(out.find("intercepted"), std::string::npos) << out;
}

TEST_F(Table, NoTargetsOfflineList) {
  wd.res.names = {"example.com"};
  expectGolden("table_empty.txt", print("offline", false, 400 * ms));
}

TEST_F(Table, SampleRunInChinese) {
  testing::buildSample(wd);
  curLang = "zh-CN";
  expectGolden("table_zh.txt", print("built-in", true, 65'400 * ms));
}

TEST_F(Table, ColumnsLineUpInChinese) {
  testing::buildSample(wd);
  curLang = "zh-CN";
  for (bool colour : {false, true}) {
    useColor = colour;
    const auto lines = tableLines(print("offline", false, 0));
    ASSERT_EQ(lines.size(), 7u);  // header and six rows
    EXPECT_NE(lines[0].find(T("c_uncached")), std::string::npos) << lines[0];
    for (const auto& l : lines) EXPECT_EQ(width(l), width(lines[0])) << showEscapes(l);
    // Every line reaches the end of the name column exactly at a character
    // boundary, so the protocol columns start at the same place.
    const std::size_t nameEnd = 2 + 2 + 2 + width("Current DNS 127.0.0.53");
    for (const auto& l : lines) {
      const std::string bare = stripEscapes(l);
      std::size_t cols = 0;
      for (std::size_t i = 0; i < bare.size() && cols < nameEnd;) {
        const std::size_t from = i;
        nextCodePoint(bare, i);
        cols += width(bare.substr(from, i - from));
      }
      EXPECT_EQ(cols, nameEnd) << bare;
    }
  }
}

// The detail lines of targets whose handshakes were timed by step, and whose
// network round trip is known for some.
TEST_F(Table, VerboseLinesShowHandshakeStepsAndTheDistanceSplit) {
  wd.res.names = {"example.com"};
  struct Case {
    const char* name;
    const char* proto;
    Handshake hs;
    Nanos netRtt;
    std::vector<Nanos> cached;
    std::string wantHs;     // from "hs" to the end of the steps
    std::string wantSplit;  // empty: none
  };
  const Case cases[] = {
      {"Plain", "udp", {}, 12'100'000, {12'500'000}, "hs    0.0 ", "network 12 ms, resolver 0.4 ms"},
      {"Stream", "tcp", {.total = 500'000, .tcp = 500'000, .rtt = 500'000}, 500'000, {1 * ms},
       "hs    0.5 = tcp 0.5 ", "network 0.5 ms, resolver 0.5 ms"},
      {"Tls", "dot", {.total = 24'600'000, .tcp = 12'100'000, .tls = 12'500'000}, 12'100'000, {12'500'000},
       "hs     25 = tcp 12 + tls 13 ", "network 12 ms, resolver 0.4 ms"},
      // A TLS 1.2 server: two round trips in the TLS step.
      {"Web", "doh", {.total = 37'100'000, .tcp = 12'100'000, .tls = 25 * ms}, -1, {13 * ms},
       "hs     37 = tcp 12 + tls 25 ", ""},
      {"Quic", "doq", {.total = 9'800'000, .quic = 9'800'000}, 9'800'000, {9 * ms},
       "hs    9.8 = quic 9.8 ", "network 9.8 ms, resolver 0.0 ms"},
      {"Retry", "doq", {.total = 12'900'000, .quic = 9'800'000, .retry = 3'100'000}, 9'800'000, {},
       "hs     13 = quic 9.8 + retry 3.1", "network 9.8 ms"},
  };
  for (const auto& c : cases) {
    target& t = wd.up(wd.add(c.name, c.name), c.proto, c.cached);
    t.ip = "127.0.0.1";
    t.hs = c.hs.total;
    t.hsParts = c.hs;
    t.netRtt = c.netRtt;
  }
  const auto lines = splitText(print("x", true, 0), "\n");
  std::size_t medAt = std::string::npos, egressAt = std::string::npos;
  for (const auto& c : cases) {
    const std::string head = std::string("  ") + c.name + " ";
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(head, 0) == 0 && l.find(std::string(" ") + std::string(protoName(c.proto)) + " ") != std::string::npos;
    });
    ASSERT_NE(it, lines.end()) << c.name;
    const std::string& l = *it;
    EXPECT_NE(l.find(c.wantHs), std::string::npos) << c.name << "\n" << l;
    if (!c.wantSplit.empty()) {
      EXPECT_NE(l.find("  " + c.wantSplit), std::string::npos) << c.name << "\n" << l;
    } else {
      EXPECT_EQ(l.find("network"), std::string::npos) << c.name << "\n" << l;
    }
    // The columns after the steps and after the split line up on every line.
    const std::size_t med = codePoints(l.substr(0, l.find("  med "))), end = codePoints(l);
    if (medAt == std::string::npos) medAt = med, egressAt = end;
    EXPECT_EQ(med, medAt) << c.name << "\n" << l;
    EXPECT_EQ(end, egressAt) << c.name << "\n" << l;
  }
}

// DoH3 gets a column beside DoH once a run measured it, and the DoH line of
// -v says when the server advertised HTTP/3.
TEST_F(Table, DoH3ColumnBesideDoHAndTheAltSvcMarker) {
  testing::buildSample(wd);
  const resolver& cf = *wd.resolvers[1];
  target* doh = nullptr;
  for (auto& t : wd.res.targets)
    if (t->r == &cf && t->proto == "doh") doh = t.get();
  ASSERT_NE(doh, nullptr);
  EXPECT_EQ(print("x", true, 0).find("HTTP/3"), std::string::npos) << "no marker unless advertised";
  doh->altSvcH3 = true;
  target& doh3 = wd.up(cf, "doh3", {16 * ms});
  doh3.ip = doh->ip;
  doh3.url = doh->url;
  doh3.hs = 20 * ms;

  const std::string out = print("x", true, 0);
  const auto lines = tableLines(out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find("    DoH   DoH3    DoQ  "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("    19!     16      ×  "), std::string::npos) << lines[1];
  for (const auto& l : lines) EXPECT_EQ(width(l), width(lines[0])) << l;
  EXPECT_NE(out.find("\n› Fastest encrypted: Cloudflare over DoH3, 16 ms\n"), std::string::npos) << out;

  const auto all = splitText(out, "\n");
  auto line = [&](std::string_view proto) {
    const std::string head = "  " + padR("Cloudflare", width("Current DNS 127.0.0.53")) + " " + std::string(proto) + " ";
    auto it = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(head); });
    return it == all.end() ? std::string() : *it;
  };
  EXPECT_TRUE(line("DoH ").ends_with("  offers HTTP/3")) << line("DoH ");
  EXPECT_NE(line("DoH3"), "");
  EXPECT_EQ(line("DoH3").find("HTTP/3"), std::string::npos) << line("DoH3");
}

TEST(Elapsed, HoursMinutesSeconds) {
  struct Case { Nanos d; const char* want; };
  const Case cases[] = {
      {0, "0s"},          {400 * ms, "0s"},       {499'999'999, "0s"}, {500 * ms, "1s"},
      {1'500 * ms, "2s"}, {42 * kSecond, "42s"},  {60 * kSecond, "1m0s"}, {65 * kSecond, "1m5s"},
      {3603 * kSecond, "1h0m3s"}, {3600 * kSecond, "1h0m0s"}, {3599'500 * ms, "1h0m0s"},
      {-kSecond, "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtElapsed(c.d), c.want) << c.d;
}

}  // namespace
}  // namespace tovarix
