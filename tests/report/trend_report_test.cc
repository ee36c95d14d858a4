/*
 * Turns small tables of figures into runs and checks what the terminal, HTML, Markdown, JSON and
 * CSV reports say about their trend. Data goes from fig entries through runAt() into runFigures,
 * then through viewOf(), which calls trendOf() and adds network, period and version, and last
 * through the fixture's terminal() or file(), which render into a string. Several tests share
 * sampleRuns(), so changing one number there shifts medians, ranks and shares expected in tests
 * far apart. Cell texts and the choice of chart lines are checked directly, without a rendered
 * report.
 */
#include "report/trend_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/text.h"
#include "fixture.h"
#include "report/html.h"
#include "report/trend_chart.h"
#include "report/trend_text.h"

namespace tovarix {
namespace {

using testing::ms;

constexpr std::int64_t kStart = 1'765'000'000;  // early December 2025
constexpr std::int64_t kHour = 3600;
// Holds <, & and >, which HTML must escape, and a double quote, which also makes CSV quote the
// field and double the quote inside.
constexpr const char* kOddName = "Bad <&\"> DNS";

// One target's figures in one run, as a table entry. The trailing defaults let an entry stop after
// the median, which then means no loss and the group "global".
struct fig {
  const char* resolver;
  const char* name;
  Proto proto;
  double medianMs;  // negative: none
  std::int64_t lost = 0;
  const char* group = "global";
};

// Gives each fig a target with an identity object of its own. Empty figs with failed set model a
// run in which the whole network failed.
runFigures runAt(std::int64_t id, std::int64_t at, int hour, const std::vector<fig>& figs, bool failed = false) {
  runFigures r;
  r.id = id;
  r.at = at;
  r.hour = hour;
  r.failed = failed;
  for (const auto& f : figs) {
    targetFigures t;
    auto who = std::make_shared<targetIdent>();
    who->resolverId = f.resolver;
    who->name = f.name;
    who->group = f.group;
    who->proto = f.proto;
    t.who = who;
    // Zero still counts as an answer. A negative median marks the target as down and is stored as
    // exactly -1, whatever negative number the table holds.
    t.up = f.medianMs >= 0;
    t.median = f.medianMs < 0 ? -1 : static_cast<Nanos>(f.medianMs * ms);
    t.sent = 20;
    t.lost = f.lost;
    r.targets.push_back(t);
  }
  return r;
}

// Twelve runs over six days, at night and in the evening: Cloudflare is
// usually fastest, Google took the latest run, the router answers slowly,
// and a resolver with an awkward name lost queries.
std::vector<runFigures> sampleRuns() {
  // Hours 3 and 20 alternate, six runs each. With d cycling through 0, 1, 2, Cloudflare over UDP
  // gets 10, 10, 11, 11, 12, 12 at night and 14, 14, 15, 15, 16, 16 in the evening. The overall
  // median is (12 + 14) / 2 = 13, and the halves have medians 11 and 15.
  std::vector<runFigures> runs;
  for (std::int64_t i = 0; i < 12; ++i) {
    const bool night = i % 2 == 0;
    // In this run Google drops to 9 ms while Cloudflare stands at 14 + 2 = 16, which is Google's
    // single win and makes the latest winner differ from the usual one.
    const bool last = i == 11;
    const double d = static_cast<double>(i % 3);
    runs.push_back(runAt(i + 1, kStart + i * 12 * kHour, night ? 3 : 20,
                         {{"cloudflare", "Cloudflare", Proto::udp, (night ? 10 : 14) + d},
                          {"cloudflare", "Cloudflare", Proto::dot, (night ? 13 : 18) + d},
                          {"google", "Google", Proto::udp, last ? 9 : 16 + d},
                          {"router", "192.168.178.1", Proto::udp, 31 + d, 0, "system"},
                          {"odd", kOddName, Proto::doh, i == 4 ? -1 : 40 + d, 3}}));
  }
  runs.push_back(runAt(13, kStart + 13 * 12 * kHour, 8, {}, true));  // the network failed
  return runs;
}

// Period and current time are fixed relative to kStart: by default the period opens a day before
// the first sample run, and now lies seven days after that run, past the failed one at 6.5 days.
trendView viewOf(std::vector<runFigures> runs, std::int64_t since = kStart - 24 * kHour) {
  trendView v;
  v.t = trendOf(runs);
  v.network = "Home WiFi";
  v.since = since;
  v.now = kStart + 7 * 24 * kHour;
  v.version = "tovarix 0.2.3";
  return v;
}

// out with wrapped lines joined again, to find a sentence wherever it broke.
std::string unwrapped(const std::string& out) {
  // A newline and the indentation after it become one space. The inner loop stops on the last of
  // those spaces and leaves it to the outer ++i to step over it.
  std::string s;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\n') {
      s += out[i];
      continue;
    }
    while (i + 1 < out.size() && out[i + 1] == ' ') ++i;
    s += ' ';
  }
  return s;
}

// Renders into memory so that tests can search the whole output. A cols of 0 means no width limit.
class TrendReport : public testing::reportTest {
 protected:
  std::string terminal(const trendView& v, std::size_t cols, bool colour = false) {
    StringWriter w;
    printTrend(w, v, termStyle{colour, cols, false});
    return w.text;
  }
  std::string file(const trendView& v, reportFormat f) {
    StringWriter w;
    printTrendReport(w, v, f);
    return w.text;
  }
};

// Without a limit and at 120 columns nothing gives way; at 80 the hour columns stay but something
// is shortened, and at 60 they are gone. The concluding sentences must survive at each of these
// widths.
TEST_F(TrendReport, TerminalFitsItsWidthDroppingColumnsByPriority) {
  struct Case {
    std::size_t cols;
    bool hours;  // the hour columns shown
    bool note;   // a line saying what was shortened
  };
  const Case cases[] = {{0, true, false}, {120, true, false}, {80, true, true}, {60, false, true}};
  const trendView v = viewOf(sampleRuns());
  for (const auto& c : cases) {
    const std::string out = terminal(v, c.cols), text = unwrapped(out);
    for (const auto& line : splitText(out, "\n")) {
      if (c.cols > 0) {
        EXPECT_LE(displayWidth(line), c.cols) << c.cols << ": " << line;
      }
    }
    // The interval agrees with Wilson's score formula for 11 wins in 12 at z = 1.96, which gives
    // 0.646 to 0.985. The failed run is not among the 12.
    for (const char* want : {"Trend on Home WiFi · ", "runs: 12 · left out, the network failed: 1",
                             "Fastest most often: Cloudflare, in 11 of 12 runs (92%; 95% interval 65–99%",
                             "In the latest run Google was the fastest.",
                             "Cloudflare is fastest at 00–04h (11 ms) and slowest at 04–24h (15 ms)",
                             // The machine's own resolver keeps its address when its name is cut.
                             "192.168.178.1"})
      EXPECT_NE(text.find(want), std::string::npos) << c.cols << ": " << want << "\n" << out;
    EXPECT_EQ(out.find("Best hours") != std::string::npos, c.hours) << c.cols << "\n" << out;
    EXPECT_EQ(text.find("To fit the terminal") != std::string::npos, c.note) << c.cols << "\n" << out;
  }
}

TEST_F(TrendReport, TerminalRowsCarryTheFigures) {
  const std::string out = terminal(viewOf(sampleRuns()), 0);
  struct Case {
    std::string name, proto;
    std::vector<std::string> want;
  };
  // Google's place comes from its rank among the targets of each run: third in six night runs (16
  // against Cloudflare's 10 and 13), second in five evening runs, first in the latest. The middle
  // of one 1, five 2s and six 3s is (2 + 3) / 2 = 2.5.
  const Case cases[] = {
      // Medians 10-12 at night, 14-16 in the evening; fastest in all runs but the latest.
      {"Cloudflare", "UDP", {"13 (11–15)", "11/12", " 1 ", "0%", "00–04h 11", "04–24h 15", "16"}},
      {"Google", "UDP", {"17 (16–17)", "1/12", "2.5 (2–3)", " 9"}},
      // Fourth in every run, and as fast at night as in the evening: no worst hours apart from the best.
      {"Current DNS 192.168.178.1", "UDP", {"32 (31–33)", "0/12", " 4 ", "00–04h 32 ", " – "}},
      {kOddName, "DoH", {"0/12", "15%"}},
  };
  for (const auto& c : cases) {
    std::string row;
    // Cloudflare has a UDP row and a DoT row, so the name alone would not find the right one.
    for (const auto& line : splitText(out, "\n"))
      if (line.starts_with("  " + c.name + " ") && line.find(" " + c.proto + " ") != std::string::npos) row = line;
    ASSERT_FALSE(row.empty()) << c.name << "\n" << out;
    for (const auto& w : c.want) EXPECT_NE(row.find(w), std::string::npos) << c.name << ": " << w << "\n" << out;
  }
}

TEST_F(TrendReport, ColourOnlyWhenAsked) {
  const trendView v = viewOf(sampleRuns());
  const std::string plain = terminal(v, 80), coloured = terminal(v, 80, true);
  EXPECT_EQ(plain.find('\33'), std::string::npos);
  EXPECT_NE(coloured.find('\33'), std::string::npos);
  // Equality with the plain text means that colour codes may not count towards the width or change
  // where lines wrap.
  EXPECT_EQ(testing::stripEscapes(coloured), plain);
}

// A since of 0 stands for the whole history and changes the wording from a period to "yet". Failed
// runs alone leave nothing to show, but their number is reported.
TEST_F(TrendReport, NoRunsIsOneLineSayingHowToGetSome) {
  struct Case {
    const char* what;
    std::vector<runFigures> runs;
    std::int64_t since;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a period", {}, kStart, {"Nothing recorded on Home WiFi from ", "tovarix --every"}},
      {"ever", {}, 0, {"Nothing recorded on Home WiFi yet.", "tovarix --every"}},
      {"only failed runs",
       {runAt(1, kStart, 3, {}, true), runAt(2, kStart + kHour, 4, {}, true)},
       kStart,
       {"2 runs were left out: the network failed as a whole.", "tovarix --every"}},
  };
  for (const auto& c : cases) {
    const std::string out = terminal(viewOf(c.runs, c.since), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << "\n" << out;
    for (const auto& w : c.want) EXPECT_NE(out.find(w), std::string::npos) << c.what << ": " << w << "\n" << out;
  }
  // Every file says the same and holds no rows.
  const trendView empty = viewOf({});
  EXPECT_NE(file(empty, reportFormat::md).find("Nothing recorded"), std::string::npos);
  EXPECT_EQ(file(empty, reportFormat::html).find("<svg"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(file(empty, reportFormat::json))["rows"].size(), 0u);
  EXPECT_EQ(splitText(file(empty, reportFormat::csv), "\r\n").size(), 2u) << "the header and nothing after it";
}

TEST_F(TrendReport, CellsAreCompact) {
  trendRow r;
  r.runs = 20;
  r.fastest = 14;
  struct Case {
    const char* what;
    Nanos median, q1, q3;
    double rank, rankQ1, rankQ3, loss;
    bool inLatest;
    Nanos latest;
    const char *spread, *place, *lost, *last;
  };
  // A median of -1 shows × and a missing rank shows –. In the latest run × means the target took
  // part without a median, and – that it was not in that run. Equal quartiles show no range. 1.25
  // prints as 1.2 and 3.75 as 3.8, because both are exact in binary and a tie goes to the even
  // digit.
  const Case cases[] = {
      {"spread", 12 * ms, 11 * ms, 13 * ms, 1, 1, 2, 0, true, 12 * ms, "12 (11–13)", "1 (1–2)", "0%", "12"},
      {"steady", 5'400'000, 5'400'000, 5'400'000, 2, 2, 2, 0.002, true, -1, "5.4", "2", "0.2%", "×"},
      {"never measured", -1, -1, -1, -1, -1, -1, 0.25, false, -1, "×", "–", "25%", "–"},
      {"half places", 30 * ms, 20 * ms, 40 * ms, 2.5, 1.25, 3.75, 0.1, true, 25 * ms, "30 (20–40)", "2.5 (1.2–3.8)",
       "10%", "25"},
  };
  for (const auto& c : cases) {
    r.median = c.median, r.q1 = c.q1, r.q3 = c.q3;
    r.rank = c.rank, r.rankQ1 = c.rankQ1, r.rankQ3 = c.rankQ3;
    r.lossShare = c.loss;
    r.inLatest = c.inLatest;
    r.latest = c.latest;
    EXPECT_EQ(spreadCell(r), c.spread) << c.what;
    EXPECT_EQ(rankCell(r), c.place) << c.what;
    EXPECT_EQ(lossCell(r), c.lost) << c.what;
    EXPECT_EQ(latestCell(r), c.last) << c.what;
    EXPECT_EQ(fastestCell(r), "14/20") << c.what;
  }
  EXPECT_EQ(blockCell(blockFigure{{2, 6, 40}, 11'200'000, 9}), "02–06h 11");
  EXPECT_EQ(blockCell(std::nullopt), "–");
}

TEST_F(TrendReport, HtmlIsOnePageWithOneChartAndEverythingEscaped) {
  const std::string page = file(viewOf(sampleRuns()), reportFormat::html);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  std::size_t svgs = 0;
  for (auto at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) ++svgs;
  EXPECT_EQ(svgs, 1u);
  EXPECT_EQ(page.find(kOddName), std::string::npos) << "raw name";
  EXPECT_NE(page.find("Bad &lt;&amp;&quot;&gt; DNS"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
  EXPECT_NE(page.find("Fastest most often: Cloudflare"), std::string::npos);
  // One line per resolver (four with a median), each at its fastest protocol; 24 hour cells.
  std::size_t lines = 0, cells = 0;
  for (auto at = page.find("<g class=\"s"); at != std::string::npos; at = page.find("<g class=\"s", at + 1)) ++lines;
  for (auto at = page.find("<div class=\"hc\""); at != std::string::npos; at = page.find("<div class=\"hc\"", at + 1))
    ++cells;
  EXPECT_EQ(lines, 4u);
  // The runs with figures fall on hours 3 and 20 alone, so hours without data must get cells too.
  EXPECT_EQ(cells, 24u);
  EXPECT_NE(page.find("The median of Cloudflare in each hour"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

TEST_F(TrendReport, ChartDrawsTheFastestResolversOnceEach) {
  std::vector<runFigures> runs;
  std::vector<std::string> ids;
  // The ids must be complete before c_str() is taken below: fig keeps bare pointers, and a growing
  // vector can move short strings together with their characters.
  for (int i = 0; i < 12; ++i) ids.push_back("r" + std::to_string(100 + i));
  for (std::int64_t run = 0; run < 3; ++run) {
    std::vector<fig> figs;
    for (int i = 0; i < 12; ++i) {
      // UDP falls from 50 to 39 ms as i grows and DoT from 60 to 49, so r111 is the fastest and
      // UDP beats DoT for each resolver. With one shared name, only the id tells resolvers apart.
      figs.push_back({ids[static_cast<std::size_t>(i)].c_str(), "R", Proto::udp, 50.0 - i});
      figs.push_back({ids[static_cast<std::size_t>(i)].c_str(), "R", Proto::dot, 60.0 - i});
    }
    runs.push_back(runAt(run + 1, kStart + run * kHour, 1, figs));
  }
  const trend t = trendOf(runs);
  const auto rows = chartRows(t);
  ASSERT_EQ(rows.size(), kChartLines);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(seen.insert(rows[i]->resolverId).second) << rows[i]->resolverId;
    EXPECT_EQ(rows[i]->proto, Proto::udp) << "its faster protocol";
    EXPECT_EQ(rows[i]->resolverId, ids[11 - i]) << "fastest first";
  }
}

TEST_F(TrendReport, JsonHoldsEveryFigure) {
  const auto doc = nlohmann::json::parse(file(viewOf(sampleRuns()), reportFormat::json));
  EXPECT_EQ(doc["network"], "Home WiFi");
  EXPECT_EQ(doc["runs"], 12);
  EXPECT_EQ(doc["failed"], 1);
  EXPECT_EQ(doc["runs_by_hour"][3], 6);
  EXPECT_EQ(doc["hour_blocks"].size(), 2u);
  ASSERT_EQ(doc["rows"].size(), 5u);
  const auto& cf = doc["rows"][0];
  EXPECT_EQ(cf["resolver"], "cloudflare");
  EXPECT_EQ(cf["proto"], "udp");
  EXPECT_DOUBLE_EQ(cf["median_ms"].get<double>(), 13);
  EXPECT_DOUBLE_EQ(cf["q3_ms"].get<double>(), 15);
  // Quartiles interpolate between sorted values. With 12 runs the third quartile sits at position
  // 0.75 × 11 = 8.25, counted from 0; Google has 17 at position 8 and 18 at 9, which gives 17 +
  // 0.25 × 1 = 17.25.
  EXPECT_DOUBLE_EQ(doc["rows"][2]["q3_ms"].get<double>(), 17.25);
  EXPECT_EQ(cf["fastest"], 11);
  EXPECT_EQ(cf["best_hours"]["from"], 0);
  EXPECT_EQ(cf["series"].size(), 12u);
  EXPECT_DOUBLE_EQ(cf["series"][0]["median_ms"].get<double>(), 10);
  EXPECT_EQ(cf["by_hour"].size(), 2u);
  const auto& router = doc["rows"][3];
  EXPECT_EQ(router["name"], "Current DNS 192.168.178.1") << "never translated";
  EXPECT_TRUE(router["rank_q1"].is_number());
  EXPECT_EQ(doc["rows"][4]["name"], kOddName);
  EXPECT_DOUBLE_EQ(doc["rows"][4]["loss"].get<double>(), 0.15);
  EXPECT_EQ(doc["summary"]["usual"], "cloudflare");
  EXPECT_EQ(doc["summary"]["latest"], "google");
  EXPECT_EQ(doc["summary"]["changed"], true);
  // Stored as a share, not a percentage: the terminal's 65% is about 0.646 here.
  EXPECT_GT(doc["summary"]["low"].get<double>(), 0.6);
}

TEST_F(TrendReport, CsvAndMarkdownHaveAHeaderAndOneLinePerRow) {
  const trendView v = viewOf(sampleRuns());
  const auto csv = splitText(file(v, reportFormat::csv), "\r\n");
  ASSERT_EQ(csv.size(), 7u) << "header, five rows, the empty rest after the last line end";
  EXPECT_TRUE(csv[0].starts_with("resolver,name,protocol,runs,"));
  EXPECT_EQ(splitText(csv[0], ",").size(), splitText(csv[1], ",").size());
  EXPECT_TRUE(csv[1].starts_with("cloudflare,Cloudflare,udp,12,12,13,11,15,11,12,")) << csv[1];
  EXPECT_TRUE(csv[5].starts_with("odd,\"Bad <&\"\"> DNS\",doh,")) << csv[5];

  const std::string md = file(v, reportFormat::md);
  std::size_t tableLines = 0;
  // Six are the header and five rows. The separator below the header must not begin with a bar and
  // a space, or it would be counted.
  for (const auto& line : splitText(md, "\n")) tableLines += line.starts_with("| ") ? 1 : 0;
  EXPECT_EQ(tableLines, 6u) << md;
  EXPECT_NE(md.find("**tovarix 0.2.3** · Trend on Home WiFi"), std::string::npos) << md;
  EXPECT_NE(md.find("\n- Fastest most often: Cloudflare"), std::string::npos) << md;
}

TEST_F(TrendReport, AllNetworksHaveNoLabel) {
  trendView v = viewOf(sampleRuns());
  v.network.clear();
  v.allNetworks = true;
  EXPECT_TRUE(terminal(v, 80).starts_with("Trend on all networks · ")) << terminal(v, 80);
  const auto doc = nlohmann::json::parse(file(v, reportFormat::json));
  EXPECT_TRUE(doc["network"].is_null());
  EXPECT_EQ(doc["all_networks"], true);
}

// Every language names every column and line (no key is missing from its
// table), and its terminal output fits 80 columns too.
TEST_F(TrendReport, EveryLanguageRendersWithinEightyColumns) {
  const trendView v = viewOf(sampleRuns());
  std::set<std::string> legends;
  for (const auto& code : langs) {
    // This is shared state that T() and the renderers read, so it must be set before anything is
    // rendered for this language.
    curLang = code;
    const std::string out = terminal(v, 80);
    EXPECT_EQ(out.find("%s"), std::string::npos) << code << "\n" << out;
    EXPECT_EQ(out.find("%d"), std::string::npos) << code << "\n" << out;
    for (const auto& line : splitText(out, "\n")) EXPECT_LE(displayWidth(line), 80u) << code << ": " << line;
    for (const char* key : {"tc_median", "tc_fastest", "tr_legend", "tr_how"}) EXPECT_FALSE(T(key).empty()) << code << " " << key;
    // The set drops equal texts, so a language falling back to another one's legend makes the
    // final count too small.
    legends.insert(T("tr_legend"));
    const std::string page = file(v, reportFormat::html);
    EXPECT_EQ(page.find("%s"), std::string::npos) << code;
    EXPECT_NE(page.find(htmlEscape(T("tr_h_chart"))), std::string::npos) << code;
  }
  EXPECT_EQ(legends.size(), langs.size()) << "each language its own";
}

TEST(TrendDates, LocalDateIsWithinADayOfTheUtcDate) {
  // 2025-12-06 06:13:20 UTC: any zone's date is the 5th, 6th or 7th.
  const std::string d = localDate(kStart);
  EXPECT_TRUE(d == "2025-12-05" || d == "2025-12-06" || d == "2025-12-07") << d;
}

}  // namespace
}  // namespace tovarix
