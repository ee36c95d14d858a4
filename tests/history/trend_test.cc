#include "history/trend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovarix {
namespace {

constexpr Nanos ms = kMillisecond;

struct fig {
  const char* resolver;
  Proto proto;
  double medianMs;  // negative: none
  std::int64_t sent = 10, lost = 0;
  bool up = true;
};

runFigures runOf(std::int64_t id, int hour, std::vector<fig> figs, bool intercept = false, bool failed = false) {
  runFigures r;
  r.id = id;
  r.at = 1'000'000 + id * 3600;
  r.hour = hour;
  r.intercept = intercept;
  r.failed = failed;
  for (const auto& f : figs) {
    targetFigures t;
    auto who = std::make_shared<targetIdent>();
    who->resolverId = f.resolver;
    who->name = std::string("Name of ") + f.resolver;
    who->proto = f.proto;
    t.who = who;
    t.up = f.up;
    t.median = f.medianMs < 0 ? -1 : static_cast<Nanos>(f.medianMs * ms);
    t.sent = f.sent;
    t.lost = f.lost;
    r.targets.push_back(t);
  }
  return r;
}

const trendRow* rowOf(const trend& t, const std::string& id, Proto p) {
  for (const auto& r : t.rows)
    if (r.resolverId == id && r.proto == p) return &r;
  return nullptr;
}

TEST(Trend, EmptyAndFailedHistoriesSayNothing) {
  struct Case {
    const char* what;
    std::vector<runFigures> runs;
    std::int64_t failed;
  };
  const Case cases[] = {
      {"no runs", {}, 0},
      {"only failed runs", {runOf(1, 3, {{"a", Proto::udp, 10}}, false, true), runOf(2, 4, {}, false, true)}, 2},
  };
  for (const auto& c : cases) {
    const trend t = trendOf(c.runs);
    EXPECT_EQ(t.runs, 0) << c.what;
    EXPECT_EQ(t.failed, c.failed) << c.what;
    EXPECT_TRUE(t.rows.empty()) << c.what;
    EXPECT_TRUE(t.blocks.empty()) << c.what;
    EXPECT_EQ(t.summary.usual, "") << c.what;
    EXPECT_EQ(t.summary.usualShare.of, 0) << c.what;
    EXPECT_FALSE(t.summary.changed) << c.what;
  }
}

TEST(Trend, FastestIsTheLowestScoreByTheReportsRule) {
  struct Case {
    const char* what;
    std::vector<fig> figs;
    bool intercept;
    const char* fastest;  // "" for none
  };
  const Case cases[] = {
      {"lowest median", {{"a", Proto::udp, 12}, {"b", Proto::dot, 11}}, false, "b"},
      {"loss raises the score", {{"a", Proto::udp, 10, 10, 2}, {"b", Proto::udp, 15}}, false, "b"},
      {"half lost is out", {{"a", Proto::udp, 1, 10, 5}, {"b", Proto::udp, 15}}, false, "b"},
      {"down is out", {{"a", Proto::udp, 1, 10, 0, false}, {"b", Proto::udp, 15}}, false, "b"},
      {"no median is out", {{"a", Proto::udp, -1}, {"b", Proto::doq, 15}}, false, "b"},
      {"plain DNS out on an intercepted network", {{"a", Proto::tcp, 2}, {"b", Proto::doh, 15}}, true, "b"},
      {"equal scores: the first", {{"a", Proto::udp, 7}, {"b", Proto::udp, 7}}, false, "a"},
      {"nobody rankable", {{"a", Proto::udp, -1}}, false, ""},
  };
  for (const auto& c : cases) {
    const trend t = trendOf({runOf(1, 0, c.figs, c.intercept)});
    EXPECT_EQ(t.summary.usual, c.fastest) << c.what;
    EXPECT_EQ(t.summary.latest, c.fastest) << c.what;
    for (const auto& r : t.rows)
      EXPECT_EQ(r.fastest, r.resolverId == c.fastest ? 1 : 0) << c.what << " " << r.resolverId;
  }
}

// Four runs: a is usually fastest, b took the latest, c's DoH lost much once.
std::vector<runFigures> fourRuns() {
  return {
      runOf(1, 8, {{"a", Proto::udp, 10}, {"b", Proto::udp, 12}, {"c", Proto::doh, 30}}),
      runOf(2, 9, {{"a", Proto::udp, 11}, {"b", Proto::udp, 14}, {"c", Proto::doh, 20, 10, 6}}),
      runOf(3, 10, {{"a", Proto::udp, 9}, {"b", Proto::udp, 13}, {"c", Proto::doh, 25}}),
      runOf(4, 11, {{"a", Proto::udp, 16}, {"b", Proto::udp, 12}}),
  };
}

TEST(Trend, RowsCountRunsRanksAndLoss) {
  const trend t = trendOf(fourRuns());
  EXPECT_EQ(t.runs, 4);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].resolverId, "a") << "by median of medians";
  const trendRow& a = *rowOf(t, "a", Proto::udp);
  EXPECT_EQ(a.runs, 4);
  EXPECT_EQ(a.measured, 4);
  EXPECT_EQ(a.median, 10'500'000);  // of 9, 10, 11, 16
  EXPECT_EQ(a.q1, 9'750'000);
  EXPECT_EQ(a.q3, 12'250'000);
  EXPECT_EQ(a.fastest, 3);
  EXPECT_EQ(a.ranked, 4);
  EXPECT_DOUBLE_EQ(a.rank, 1);  // ranks 1, 1, 1, 2
  EXPECT_DOUBLE_EQ(a.rankQ3, 1.25);
  const trendRow& c = *rowOf(t, "c", Proto::doh);
  EXPECT_EQ(c.runs, 3);
  EXPECT_EQ(c.ranked, 2) << "the run with 60 % lost does not rank it";
  EXPECT_DOUBLE_EQ(c.rank, 3);
  EXPECT_DOUBLE_EQ(c.lossShare, 6.0 / 30);
  EXPECT_FALSE(c.inLatest);
  EXPECT_EQ(c.latest, -1);
  EXPECT_EQ(c.name, "Name of c");
  const trendRow& b = *rowOf(t, "b", Proto::udp);
  EXPECT_TRUE(b.inLatest);
  EXPECT_EQ(b.latest, 12 * ms);
  EXPECT_DOUBLE_EQ(b.rank, 2);  // ranks 2, 2, 2, 1
}

TEST(Trend, SummaryNamesTheUsualFastestWithItsInterval) {
  const trend t = trendOf(fourRuns());
  const trendSummary& s = t.summary;
  EXPECT_EQ(s.usual, "a");
  EXPECT_EQ(s.usualShare.wins, 3);
  EXPECT_EQ(s.usualShare.of, 4);
  EXPECT_DOUBLE_EQ(s.usualShare.share, 0.75);
  const auto [lo, hi] = wilson(3, 4);
  EXPECT_DOUBLE_EQ(s.usualShare.lo, lo);
  EXPECT_DOUBLE_EQ(s.usualShare.hi, hi);
  EXPECT_EQ(s.latest, "b");
  EXPECT_TRUE(s.changed);

  // Order does not matter: the latest is the newest by time.
  auto runs = fourRuns();
  std::reverse(runs.begin(), runs.end());
  const trend back = trendOf(runs);
  EXPECT_EQ(back.summary.latest, "b");
  EXPECT_EQ(rowOf(back, "a", Proto::udp)->median, rowOf(t, "a", Proto::udp)->median);
  EXPECT_EQ(rowOf(back, "b", Proto::udp)->latest, 12 * ms);
}

TEST(Wilson, KnownIntervals) {
  struct Case {
    std::int64_t wins, of;
    double lo, hi;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 10, 0, 0.27753},
      {10, 10, 0.72247, 1},
      {5, 10, 0.23659, 0.76341},
      {14, 20, 0.48101, 0.85451},
  };
  for (const auto& c : cases) {
    const auto [lo, hi] = wilson(c.wins, c.of);
    EXPECT_NEAR(lo, c.lo, 1e-4) << c.wins << "/" << c.of;
    EXPECT_NEAR(hi, c.hi, 1e-4) << c.wins << "/" << c.of;
  }
}

TEST(HourBlocks, EachHoldsTheMinimumTheRestJoinsTheLast) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> byHour;
    std::vector<std::pair<int, int>> want;
  };
  std::vector<std::int64_t> hourly(24, 30), evenings(24, 0), oneHour(24, 0), sparse(24, 0);
  evenings[8] = 5;
  evenings[20] = 5;
  oneHour[13] = 100;
  for (int h = 0; h < 24; ++h) sparse[static_cast<std::size_t>(h)] = h % 3 == 0 ? 2 : 0;
  std::vector<std::pair<int, int>> everyHour;
  for (int h = 0; h < 24; ++h) everyHour.push_back({h, h + 1});
  const Case cases[] = {
      {"a run every hour", hourly, everyHour},
      {"mornings and evenings", evenings, {{0, 9}, {9, 24}}},
      {"all in one hour", oneHour, {}},
      {"none", std::vector<std::int64_t>(24, 0), {}},
      // 2 runs every third hour: blocks close at 6 runs (after hours 6 and 15), the rest joins the last.
      {"sparse", sparse, {{0, 7}, {7, 24}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const auto& b : hourBlocks(c.byHour)) got.push_back({b.from, b.to});
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(Trend, BestAndWorstHoursNeedEnoughRunsInTwoBlocks) {
  std::vector<runFigures> runs;
  std::int64_t id = 0;
  for (int i = 0; i < 5; ++i) runs.push_back(runOf(++id, 2, {{"a", Proto::udp, 10.0 + i}, {"b", Proto::udp, 20}}));
  for (int i = 0; i < 5; ++i) runs.push_back(runOf(++id, 20, {{"a", Proto::udp, 30.0 + i}}));
  const trend t = trendOf(runs);
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks[0].to, 3);
  EXPECT_EQ(t.blocks[1].to, 24);
  const trendRow& a = *rowOf(t, "a", Proto::udp);
  ASSERT_TRUE(a.best && a.worst);
  EXPECT_EQ(a.best->block.from, 0);
  EXPECT_EQ(a.best->median, 12 * ms);
  EXPECT_EQ(a.worst->block.from, 3);
  EXPECT_EQ(a.worst->median, 32 * ms);
  const trendRow& b = *rowOf(t, "b", Proto::udp);
  EXPECT_FALSE(b.best) << "b ran in one block only";
}

TEST(Trend, SeriesBucketsMediansOverThePeriodInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<runFigures> runs;
    std::size_t points;
    std::int64_t runsIn;
    double firstMs, lastMs;
  };
  std::vector<runFigures> hourly, backwards, gap;
  for (std::int64_t id = 5; id >= 1; --id) backwards.push_back(runOf(id, 0, {{"a", Proto::udp, 9.0 + id}}));
  // A year of hourly runs, a millisecond slower every month.
  for (std::int64_t id = 1; id <= 8760; ++id)
    hourly.push_back(runOf(id, static_cast<int>(id % 24), {{"a", Proto::udp, 10.0 + static_cast<double>((id - 1) / 730)}}));
  gap = {runOf(1, 0, {{"a", Proto::udp, 10}}), runOf(2, 1, {{"a", Proto::udp, -1}}), runOf(3, 2, {{"a", Proto::udp, 12}})};
  const Case cases[] = {
      {"one point per run, given newest first", backwards, 5, 5, 10, 14},
      {"a year of hourly runs", hourly, kSeriesPoints, 8760, 10, 21},
      {"a run without a median adds no point", gap, 2, 2, 10, 12},
      {"one run", {runOf(1, 0, {{"a", Proto::udp, 7}})}, 1, 1, 7, 7},
  };
  for (const auto& c : cases) {
    const trend t = trendOf(c.runs);
    const trendRow* a = rowOf(t, "a", Proto::udp);
    ASSERT_NE(a, nullptr) << c.what;
    ASSERT_EQ(a->series.size(), c.points) << c.what;
    std::int64_t runs = 0;
    for (std::size_t i = 0; i < a->series.size(); ++i) {
      const seriesPoint& p = a->series[i];
      runs += p.runs;
      EXPECT_TRUE(p.at >= t.from && p.at <= t.to) << c.what << " point " << i;
      if (i > 0) {
        EXPECT_GT(p.at, a->series[i - 1].at) << c.what << " point " << i;
      }
    }
    EXPECT_EQ(runs, c.runsIn) << c.what;
    EXPECT_EQ(a->series.front().median, static_cast<Nanos>(c.firstMs * ms)) << c.what;
    EXPECT_EQ(a->series.back().median, static_cast<Nanos>(c.lastMs * ms)) << c.what;
  }
  // A point of one run sits at that run's time.
  EXPECT_EQ(trendOf(backwards).rows[0].series[0].at, backwards.back().at);
}

TEST(Trend, HoursOfTheDayCountRunsAndTakeEachRowsMedian) {
  const trend t = trendOf({
      runOf(1, 2, {{"a", Proto::udp, 10}, {"b", Proto::udp, 40}}),
      runOf(2, 2, {{"a", Proto::udp, 14}}),
      runOf(3, 2, {{"a", Proto::udp, 12}}),
      runOf(4, 20, {{"a", Proto::udp, 30}, {"b", Proto::udp, -1}}),
      runOf(5, 5, {{"a", Proto::udp, 1}}, false, true),  // failed: not counted
  });
  struct Case {
    int hour;
    std::int64_t runs;
    double aMs;  // negative: none
    std::int64_t aRuns;
    double bMs;
  };
  const Case cases[] = {
      {2, 3, 12, 3, 40},
      {20, 1, 30, 1, -1},
      {5, 0, -1, 0, -1},
      {3, 0, -1, 0, -1},
  };
  const trendRow& a = *rowOf(t, "a", Proto::udp);
  const trendRow& b = *rowOf(t, "b", Proto::udp);
  ASSERT_EQ(t.runsByHour.size(), 24u);
  ASSERT_EQ(a.byHour.size(), 24u);
  for (const auto& c : cases) {
    const auto h = static_cast<std::size_t>(c.hour);
    const auto nanos = [](double v) { return v < 0 ? Nanos{-1} : static_cast<Nanos>(v * ms); };
    EXPECT_EQ(t.runsByHour[h], c.runs) << c.hour;
    EXPECT_EQ(a.byHour[h].median, nanos(c.aMs)) << c.hour;
    EXPECT_EQ(a.byHour[h].runs, c.aRuns) << c.hour;
    EXPECT_EQ(b.byHour[h].median, nanos(c.bMs)) << c.hour;
  }
}

}  // namespace
}  // namespace tovarix
