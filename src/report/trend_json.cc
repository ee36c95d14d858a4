#include "report/trend_json.h"

#include <nlohmann/json.hpp>

#include "report/trend_text.h"

namespace tovarix {

namespace {

using json = nlohmann::ordered_json;

constexpr int kJsonIndent = 2;

json ms(Nanos d) { return d < 0 ? json(nullptr) : json(msOf(d)); }
json place(double v) { return v < 0 ? json(nullptr) : json(v); }
json text(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

json blockOf(const std::optional<blockFigure>& b) {
  if (!b) return nullptr;
  return {{"from", b->block.from}, {"to", b->block.to}, {"median_ms", ms(b->median)}, {"runs", b->runs}};
}

json rowOf(const trendRow& r) {
  json series = json::array(), hours = json::array();
  for (const auto& p : r.series) series.push_back({{"at", p.at}, {"median_ms", ms(p.median)}, {"runs", p.runs}});
  for (std::size_t h = 0; h < r.byHour.size(); ++h)
    if (r.byHour[h].runs > 0)
      hours.push_back({{"hour", h}, {"median_ms", ms(r.byHour[h].median)}, {"runs", r.byHour[h].runs}});
  return {
      {"resolver", r.resolverId},
      {"name", untranslatedName(r)},
      {"group", text(r.group)},
      {"proto", protoId(r.proto)},
      {"runs", r.runs},
      {"measured", r.measured},
      {"median_ms", ms(r.median)},
      {"q1_ms", ms(r.q1)},
      {"q3_ms", ms(r.q3)},
      {"fastest", r.fastest},
      {"ranked", r.ranked},
      {"rank", place(r.rank)},
      {"rank_q1", place(r.rankQ1)},
      {"rank_q3", place(r.rankQ3)},
      {"loss", roundShare(r.lossShare)},
      {"down", r.down},
      {"best_hours", blockOf(r.best)},
      {"worst_hours", blockOf(r.worst)},
      {"in_latest", r.inLatest},
      {"latest_up", r.latestUp},
      {"latest_median_ms", r.inLatest ? ms(r.latest) : json(nullptr)},
      {"series", series},
      {"by_hour", hours},
  };
}

}  // namespace

// The document's members, in this order:
//   version, network (its label; null with all_networks), all_networks,
//   since and now (unix seconds: the period asked), from and to (unix
//   seconds of the first and last counted run; null without runs), runs
//   (counted), failed (left out: the network failed as a whole),
//   runs_by_hour (24 counts by local hour), hour_blocks ([{from, to, runs}],
//   local hours [from, to)), rows, summary.
// Each row: resolver, name, group, proto, runs, measured (runs with a
//   median), median_ms, q1_ms, q3_ms (of its per-run medians), fastest (runs
//   it was fastest in), ranked (runs it was rankable in), rank, rank_q1,
//   rank_q3 (its place, 1 = fastest), loss (share of queries lost), down
//   (runs it was not up), best_hours and worst_hours ({from, to, median_ms,
//   runs} or null), in_latest, latest_up, latest_median_ms, series
//   ([{at, median_ms, runs}] oldest first, at most 120 points), by_hour
//   ([{hour, median_ms, runs}] for the hours it has runs in).
// summary: usual (resolver id fastest most often, or null), wins, of (runs
//   that had a fastest), share, low and high (its 95 % Wilson interval,
//   runs taken as independent), latest (the latest run's fastest, or null),
//   changed.
// Times in ms with two decimals; a figure that is missing is null.
std::string trendJSON(const trendView& v) {
  const trend& t = v.t;
  json blocks = json::array(), rows = json::array();
  for (const auto& b : t.blocks) blocks.push_back({{"from", b.from}, {"to", b.to}, {"runs", b.runs}});
  for (const auto& r : t.rows) rows.push_back(rowOf(r));
  const trendSummary& s = t.summary;
  const json summary = {
      {"usual", text(s.usual)},
      {"wins", s.usualShare.wins},
      {"of", s.usualShare.of},
      {"share", roundShare(s.usualShare.share)},
      {"low", roundShare(s.usualShare.lo)},
      {"high", roundShare(s.usualShare.hi)},
      {"latest", text(s.latest)},
      {"changed", s.changed},
  };
  const bool any = t.runs > 0;
  const json doc = {
      {"version", v.version},
      {"network", v.allNetworks ? json(nullptr) : json(v.network)},
      {"all_networks", v.allNetworks},
      {"since", v.since},
      {"now", v.now},
      {"from", any ? json(t.from) : json(nullptr)},
      {"to", any ? json(t.to) : json(nullptr)},
      {"runs", t.runs},
      {"failed", t.failed},
      {"runs_by_hour", t.runsByHour},
      {"hour_blocks", blocks},
      {"rows", rows},
      {"summary", summary},
  };
  // Names come from resolver lists: bytes that are not UTF-8 are replaced, not thrown at.
  return doc.dump(kJsonIndent, ' ', false, json::error_handler_t::replace);
}

}  // namespace tovarix
