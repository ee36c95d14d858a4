/*
 * Checks the HTML report as text: its escaping, its self-containment, the geometry of its charts,
 * its summary and its translations. Each test fills the world wd by hand, or with buildSample, and
 * then calls print, which makes a report and renders it. Charts are checked through counts of SVG
 * elements and exact percentages, so a change of class name, margin or scale shows up here.
 * Expected headings go through T and htmlEscape, as the page's own do, and therefore follow
 * curLang.
 */
#include "report/html.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/text.h"
#include "fixture.h"
#include "report/rank.h"
#include "report/summary.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

class Html : public testing::reportTest {
 protected:
  // Renders wd as it is at the time of the call, so a test can change the result and print again
  // to compare two pages.
  std::string print() {
    StringWriter w;
    printHtml(w, testing::reportOf(wd.res, "/tmp/my list.json", 42 * kSecond, 20));
    return w.text;
  }
  world wd;
};

// Counts matches that do not overlap. part must not be empty, or the search would never move
// forward.
std::size_t count(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

// Both kinds of quote are escaped as well, because names also end up inside attributes such as
// title.
TEST_F(Html, EscapesEveryMarkupCharacter) {
  const std::pair<std::string, std::string> kCases[] = {
      {"plain 阿里DNS", "plain 阿里DNS"},
      {"<script>", "&lt;script&gt;"},
      {"a & b", "a &amp; b"},
      {"\"q\" 'a'", "&quot;q&quot; &#39;a&#39;"},
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(htmlEscape(in), want) << in;
}

TEST_F(Html, PageIsSelfContainedAndEscapesResolverNames) {
  testing::buildSample(wd);
  wd.add("evil", "<img src=https://x.example/a.png> & Co");
  wd.up(*wd.resolvers.back(), "udp", {3 * ms});
  // Stays set only for this test; TearDown restores it.
  useColor = true;  // a file never carries colour
  const std::string page = print();

  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(page.find('\33'), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=https://x.example/a.png&gt; &amp; Co"), std::string::npos);
  // Nothing that a browser would fetch: no linking attribute at all (the page
  // quotes every attribute, and a name's "src=" is escaped text), nothing in CSS.
  const std::regex fetch(R"(\s(src|href|srcset|data)\s*=\s*["']|url\s*\(|@import)", std::regex::icase);
  // The match refers into page, so the string searched has to be a named one that is still alive
  // when the message is built.
  std::smatch m;
  EXPECT_FALSE(std::regex_search(page, m, fetch)) << m.str(0);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
}

TEST_F(Html, EverySampleIsADotWithMedianAndP90) {
  auto& r = wd.add("one", "One");
  target& a = wd.up(r, "udp", {1 * ms, 2 * ms, 3 * ms, 40 * ms});
  a.uncached = {50 * ms, 60 * ms};
  target& b = wd.up(r, "dot", {5 * ms});
  b.hsParts.total = 20 * ms;
  wd.down(r, "doh", "timeout");
  wd.res.names = {"example.com"};
  const std::string page = print();

  // Four cached samples of the first target and one of the second. The target that is down adds no
  // dot.
  EXPECT_EQ(count(page, "<circle class=\"c\""), 5u + 1) << "every cached sample, and the legend's";
  EXPECT_EQ(count(page, "<circle class=\"u\""), 2u + 1);
  EXPECT_EQ(count(page, "<line class=\"med\""), 2u + 1) << "one per drawn target";
  EXPECT_EQ(count(page, "<line class=\"p90\""), 2u + 1);
  // No legend entry here, so the count is exactly the one target whose total is set.
  EXPECT_EQ(count(page, "<rect class=\"bar\""), 1u) << "only the target with a handshake";
  // 1 ms to 100 ms: two decades, labelled 1-2-5; the dots sit on the same scale.
  for (const char* tick : {">1<", ">2<", ">5<", ">10<", ">20<", ">50<", ">100<"})
    EXPECT_NE(page.find(tick), std::string::npos) << tick;
  // The axis is logarithmic with a margin of 2% at the left: 1 ms sits at 2% and 10 ms, one decade
  // of two, at 50%, so a decade takes 48%.
  EXPECT_NE(page.find("<circle class=\"c\" cx=\"2.00%\""), std::string::npos) << "1 ms is the axis start";
  EXPECT_NE(page.find("x=\"50.00%\" y=\"12\" text-anchor=\"middle\">10<"), std::string::npos)
      << "10 ms is the middle of two decades";
  // The median lies between 2 and 3. The 90th percentile is interpolated: 0.9 of the way over four
  // samples is position 2.7, which gives 3 + 0.7 * 37 = 28.9, shown as 29. Uncached, 50 and 60
  // give 55.
  EXPECT_NE(page.find("median 2.5 ms, 90th percentile 29 ms, uncached 55 ms"), std::string::npos);
}

TEST_F(Html, HandshakeBarsStackByStepAndTheDistanceSplitShows) {
  auto& r = wd.add("one", "One");
  target& udp = wd.up(r, "udp", {12'500'000});
  // The network's part of the 12.5 ms median; the remaining 0.4 ms is shown as the resolver's.
  udp.netRtt = 12'100'000;
  target& dot = wd.up(r, "dot", {13 * ms});
  dot.hsParts = {.total = 24'600'000, .tcp = 12'100'000, .tls = 12'500'000};
  target& doq = wd.up(r, "doq", {10 * ms});
  doq.hsParts = {.total = 12'900'000, .quic = 9'800'000, .retry = 3'100'000};
  target& doh = wd.up(r, "doh", {10 * ms});
  doh.hsParts.total = 30 * ms;  // not timed by step: one plain bar
  const std::string page = print();

  for (const char* step : {"tcp", "tls", "quic", "retry"})
    EXPECT_EQ(count(page, std::string("<rect class=\"s-") + step + "\""), 2u) << step << ": a bar part and its key";
  EXPECT_EQ(count(page, "<rect class=\"bar\""), 1u);
  // From 10 ms up the numbers are shown whole, so 12.1 and 12.5 become 12 and 13. Below that they
  // keep one decimal, as 9.8 and 3.1 do in the next check.
  EXPECT_NE(page.find("<title>tcp 12 + tls 13</title>"), std::string::npos);
  EXPECT_NE(page.find("13 = quic 9.8 + retry 3.1"), std::string::npos);
  // Each step is its share of the slowest handshake (DoH's 30 ms), after the one before.
  EXPECT_NE(page.find("class=\"s-tls\" x=\"40.33%\" y=\"0\" width=\"41.67%\""), std::string::npos);
  EXPECT_NE(page.find("title=\"network 12 ms, resolver 0.4 ms\">13</td>"), std::string::npos) << "the table cell";
  EXPECT_NE(page.find("uncached – ms · network 12 ms, resolver 0.4 ms"), std::string::npos) << "the strip";
}

// The page's summary warns of a fastest resolver that rewrites NXDOMAIN and
// gives the set-up of the fastest that does not, as the terminal does.
TEST_F(Html, SummaryNamesAFastestRewriter) {
  // The targets get no ip here, so the address in the hint has to come from the resolver's UDP
  // list.
  auto& rw = wd.add("rewriter", "Rewriter");
  rw.UDP = {"192.0.2.1"};
  wd.up(rw, "udp", {1 * ms}).nxRewrite = true;
  auto& honest = wd.add("honest", "Honest");
  honest.UDP = {"192.0.2.2"};
  wd.up(honest, "udp", {5 * ms});
  const std::string page = print();
  EXPECT_NE(page.find("<li>Fastest: Rewriter over UDP, 1.0 ms (uncached – ms)</li>\n"
                      "<li>Rewriter rewrites NXDOMAIN; fastest that does not: Honest over UDP, 5.0 ms</li>\n"),
            std::string::npos)
      << page;
  // The address is Honest's, although the rewriter is faster.
  EXPECT_NE(page.find("<p class=\"hint\">To use it: set your DNS servers to 192.0.2.2</p>"), std::string::npos) << page;
}

// Each resolver's lookup beside its edge as a pair of bars on one scale,
// every name's address in its title, the one faster for the web marked.
TEST_F(Html, EdgeSectionPairsLookupAndEdge) {
  using testing::hop;
  auto& a = wd.add("a", "A & <Co>");
  auto& b = wd.add("b", "B");
  // The blocked name does not count towards the edge, as setEdge takes the median of measured hops
  // only: A's edge is 20 ms.
  testing::setEdge(wd.up(a, "udp", {10 * ms}),
                   {hop("cdn.example", "192.0.2.1", 20 * ms), hop("x\"<y>.example", "0.0.0.0", edgeState::blocked)},
                   hop("any.example", "192.0.2.9", 4 * ms));
  testing::setEdge(wd.up(b, "udp", {12 * ms}), {hop("cdn.example", "198.51.100.1", 5 * ms)},
                   hop("any.example", "192.0.2.9", 4 * ms));
  wd.up(wd.add("c", "C"), "udp", {30 * ms});  // not checked: no pair
  const std::string page = print();
  const auto at = page.find("<h2>" + htmlEscape(T("h_edge")) + "</h2>");
  // Has to stop the test, because substr throws when given npos as its start.
  ASSERT_NE(at, std::string::npos) << page;
  // Cut down to this one section, since the resolver names also appear elsewhere on the page and
  // would spoil the check that C is absent.
  const std::string section = page.substr(at, page.find("</section>", at) - at);
  EXPECT_NE(section.find("<b>A &amp; &lt;Co&gt;</b> UDP <span class=\"stat\">"
                         "lookup 10, web servers 20, first byte about 70"),
            std::string::npos)
      << section;
  // B wins although its lookup is slower. A's first byte of 70 equals 10 + 3 * 20; the same sum
  // for B is 12 + 3 * 5 = 27.
  EXPECT_NE(section.find("<b class=\"green\">B</b> UDP"), std::string::npos) << "the summary's pick\n" << section;
  EXPECT_EQ(section.find("<b>C</b>"), std::string::npos) << section;
  // The longest bar is A's edge; A's lookup half of it.
  EXPECT_NE(section.find("<div class=\"eb lk\" style=\"width:50.00%\"></div>"
                         "<div class=\"eb ed\" style=\"width:100.00%\">"),
            std::string::npos)
      << section;
  // A name that was not measured shows its state in place of a time, and its address stays in the
  // title.
  EXPECT_NE(section.find("<span title=\"192.0.2.1\">cdn.example 20</span> · "
                         "<span title=\"0.0.0.0\">x&quot;&lt;y&gt;.example blocked</span>"),
            std::string::npos)
      << section;
  EXPECT_NE(section.find("title=\"192.0.2.9\">Anycast baseline any.example, the same server whoever asks: 4.0 ms"),
            std::string::npos)
      << section;
  EXPECT_NE(page.find("<th>Edge</th>"), std::string::npos);

  // An empty list clears the hops, the baseline and the edge value together. With no target left
  // that has an edge, both the section and the table column must go.
  for (auto& t : wd.res.targets) testing::setEdge(*t, {});
  const std::string plain = print();
  EXPECT_EQ(plain.find("<h2>" + htmlEscape(T("h_edge")) + "</h2>"), std::string::npos);
  EXPECT_EQ(plain.find("<th>Edge</th>"), std::string::npos);
}

TEST_F(Html, TextsFollowTheLanguage) {
  testing::buildSample(wd);
  curLang = "de";
  const std::string page = print();
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"de\">", 0), 0u);
  for (const std::string key : {"h_summary", "h_ranking", "h_samples", "h_handshakes", "h_key_median", "c_uncached"})
    EXPECT_NE(page.find(htmlEscape(T(key))), std::string::npos) << key;
  // A fixed German word, because the keys above are looked up with the same T that the page uses
  // and would match even if it fell back to English.
  EXPECT_NE(page.find("Zusammenfassung"), std::string::npos);
  // Every summary line, the set-up hint included, as the terminal has it.
  for (const auto& line : splitText(testing::termSummary(wd.res, false), "\n")) {
    std::string text(trimSpace(line));
    // The terminal puts this mark before the set-up hint and the page does not, so it is removed
    // before the search. Its length is taken in bytes, as the mark is not ASCII.
    if (text.rfind("› ", 0) == 0) text = text.substr(std::string("› ").size());
    EXPECT_NE(page.find(htmlEscape(text)), std::string::npos) << text;
  }
  EXPECT_NE(page.find("Frankfurt am Main"), std::string::npos) << "the network origin";
}

}  // namespace
}  // namespace tovarix
