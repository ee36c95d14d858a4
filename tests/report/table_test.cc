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
  std::string print(std::string_view source, bool verbose, Nanos elapsed, std::size_t cols = 0) {
    StringWriter w;
    printResult(w, testing::reportOf(wd.res, std::string(source), elapsed), termStyle{color, cols, verbose});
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
  color = true;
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
  color = true;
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
    color = colour;
    const auto lines = tableLines(print("offline", false, 0));
    ASSERT_EQ(lines.size(), 7u);  // header and six rows
    EXPECT_NE(lines[0].find(T("c_uncached")), std::string::npos) << lines[0];
    for (const auto& l : lines) EXPECT_EQ(width(l), width(lines[0])) << showEscapes(l);
    // Every line reaches the end of the name column exactly at a character
    // boundary, so the protocol columns start at the same place.
    const std::size_t nameEnd = 2 + 2 + 2 + width(T("system", "127.0.0.53"));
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
    std::string wantHs;     // from "hs" to the end of the steps; empty: no "hs" at all
    std::string wantSplit;  // empty: none
  };
  const Case cases[] = {
      // UDP has no set-up: no handshake figure, not even 0.
      {"Plain", "udp", {}, 12'100'000, {12'500'000}, "", "network 12 ms, resolver 0.4 ms"},
      {"Stream", "tcp", {.total = 500'000, .tcp = 500'000}, 500'000, {1 * ms},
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
    t.hsParts = c.hs;
    t.netRtt = c.netRtt;
  }
  const auto lines = splitText(print("x", true, 0), "\n");
  std::size_t medAt = std::string::npos, egressAt = std::string::npos;
  for (const auto& c : cases) {
    const std::string head = std::string("  ") + c.name + " ";
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(head, 0) == 0 && l.find(std::string(" ") + std::string(protoName(*parseProto(c.proto))) + " ") != std::string::npos;
    });
    ASSERT_NE(it, lines.end()) << c.name;
    const std::string& l = *it;
    if (!c.wantHs.empty()) {
      EXPECT_NE(l.find(c.wantHs), std::string::npos) << c.name << "\n" << l;
    } else {
      EXPECT_EQ(l.find(" hs "), std::string::npos) << c.name << "\n" << l;
    }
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
    if (t->r == &cf && t->proto == Proto::doh) doh = t.get();
  ASSERT_NE(doh, nullptr);
  EXPECT_EQ(print("x", true, 0).find("HTTP/3"), std::string::npos) << "no marker unless advertised";
  doh->altSvcH3 = true;
  target& doh3 = wd.up(cf, "doh3", {16 * ms});
  doh3.ip = doh->ip;
  doh3.url = doh->url;
  doh3.hsParts.total = 20 * ms;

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

// The lines after the table, without escapes: the notes a terminal wraps.
std::vector<std::string> notesOf(const std::string& out) {
  auto lines = splitText(stripEscapes(out), "\n");
  std::size_t blanks = 0, i = 0;
  for (; i < lines.size() && blanks < 2; ++i) blanks += lines[i].empty();
  return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
}

bool wideChar(std::string_view s) { return displayWidth(s) == 2; }

// Every break is at a space of the unwrapped text, or next to a Chinese or
// Japanese character; and the words come out in the same order.
void expectWrappedWell(const std::vector<std::string>& wide, const std::vector<std::string>& narrow,
                       std::size_t cols, const std::string& where) {
  // The unwrapped lines as one run of words, one space between them.
  std::string whole;
  for (const auto& l : wide)
    for (const auto& word : splitText(l, " "))
      if (!word.empty()) whole += word + " ";
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    EXPECT_LE(width(narrow[i]), cols) << where << ": " << narrow[i];
    if (i + 1 == narrow.size() || narrow[i + 1].empty() || narrow[i].empty()) continue;
    const std::string_view next = trimSpace(narrow[i + 1]);
    const std::string& line = narrow[i];
    std::size_t at = line.size();
    while (at > 0 && (line[at - 1] & 0xC0) == 0x80) --at;
    std::size_t one = 0;
    nextCodePoint(next, one);
    const std::string last = line.substr(at - 1), first(next.substr(0, one));
    if (whole.find(last + " " + first) != std::string::npos) continue;
    EXPECT_TRUE(wideChar(last) || wideChar(first)) << where << ": cut mid-word after " << line;
  }
  auto bare = [](const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls)
      for (char c : l)
        if (c != ' ') out += c;
    return out;
  };
  EXPECT_EQ(bare(narrow), bare(wide)) << where;
}

// A machine resolver with a long address sets the natural width, as on a
// real machine, together with a long resolver name.
void addLongNames(world& wd) {
  auto& sys = wd.add("system-2", "2001:db8:ffff::53", "system");
  sys.UDP6 = {"2001:db8:ffff::53"};
  wd.up(sys, "udp", {40 * ms}).ip = "2001:db8:ffff::53";
  wd.up(wd.add("long", "CIRA Canadian Shield Family"), "doh", {44 * ms});
}

TEST_F(Table, NarrowTerminalsGetATableThatFits) {
  testing::buildSample(wd);
  addLongNames(wd);
  wd.res.intercept = true;  // the longest warning and the star note
  for (const auto& lang : langs) {
    curLang = lang;
    const std::string whole = print("built-in", false, 65'400 * ms);
    std::size_t natural = 0;
    for (const auto& l : tableLines(whole)) natural = std::max(natural, width(l));
    for (std::size_t cols : {60, 72, 80, 89, 120}) {
      const std::string where = lang + " at " + std::to_string(cols);
      color = false;
      const std::string out = print("built-in", false, 65'400 * ms, cols);
      color = true;
      EXPECT_EQ(stripEscapes(print("built-in", false, 65'400 * ms, cols)), out) << where;
      color = false;
      for (const auto& l : splitText(out, "\n")) EXPECT_LE(width(l), cols) << where << ": " << l;
      auto table = tableLines(out);  // and after it the narrowing note
      ASSERT_GE(table.size(), 9u) << where << "\n" << out;
      table.resize(9);
      if (cols >= natural) {
        EXPECT_EQ(tableLines(out), tableLines(whole)) << where;
      } else {
        // Every row keeps its rank and its cells; nothing but names is cut.
        for (const auto& l : table) EXPECT_EQ(width(l), width(table[0])) << where << ": " << l;
        // The machine resolver's address, in its row or in the note.
        EXPECT_NE(out.find("2001:db8:ffff::53"), std::string::npos) << where;
      }
      expectWrappedWell(notesOf(whole), notesOf(out), cols, where);
    }
  }
}

// On an 80-column terminal the Edge column stays, right after Uncached; a
// run without the edge check has no such column.
TEST_F(Table, EdgeColumnFitsEightyColumns) {
  testing::buildSample(wd);
  addLongNames(wd);
  auto table = tableLines(print("x", false, 0, 80));
  table.resize(9);
  for (const auto& l : table) EXPECT_LE(width(l), 80u) << l;
  EXPECT_NE(table[0].find(" Unc. Edge "), std::string::npos) << table[0];
  EXPECT_TRUE(table[1].starts_with("  1 Cloudflare ")) << table[1];
  EXPECT_NE(table[1].find(" 42   12 "), std::string::npos) << table[1];

  for (auto& t : wd.res.targets) testing::setEdge(*t, {});
  const std::string plain = print("x", true, 0);
  EXPECT_EQ(plain.find(T("c_edge")), std::string::npos) << plain;
}

TEST_F(Table, NarrowTableSaysWhatItShortened) {
  testing::buildSample(wd);
  addLongNames(wd);
  expectGolden("table_narrow.txt", print("127.0.0.1:18443", false, 65'400 * ms, 60));
  // Too narrow for every column: the checks go first, and the note says so.
  const std::string out = print("x", false, 0, 48);
  auto table = tableLines(out);
  table.resize(9);  // header and rows
  for (const auto& l : table) {
    EXPECT_LE(width(l), 48u) << l;
    EXPECT_EQ(l.find("DNSSEC"), std::string::npos) << l;
  }
  EXPECT_NE(out.find("columns left out: ECS, DNSSEC, Edge"), std::string::npos) << out;
}

}  // namespace
}  // namespace tovarix
