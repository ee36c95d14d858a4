#include "history/trend.h"

#include <algorithm>
#include <cmath>

#include "bench/stats.h"

namespace tovarix {

namespace {

constexpr int kHours = 24;
// Ranks are kept as whole numbers times this for quantile (which drops
// fractions): a median rank of 3.5 stays 3.5.
constexpr Nanos kRankScale = 100;

double unscaled(Nanos r) { return r < 0 ? -1 : static_cast<double>(r) / static_cast<double>(kRankScale); }

// Whether a comes before b: lower median of medians, rows without one
// last, then by id and protocol.
bool before(const trendRow& a, const trendRow& b) {
  if ((a.median < 0) != (b.median < 0)) return a.median >= 0;
  if (a.median != b.median) return a.median < b.median;
  if (a.resolverId != b.resolverId) return a.resolverId < b.resolverId;
  return a.proto < b.proto;
}

// The row's figure in each block where it has enough medians.
std::vector<blockFigure> blockFigures(const std::vector<hourBlock>& blocks, const std::vector<Nanos>& medians,
                                      const std::vector<std::uint8_t>& hours) {
  std::vector<std::vector<Nanos>> byHour(kHours);
  for (std::size_t i = 0; i < medians.size(); ++i) byHour[static_cast<std::size_t>(hours[i])].push_back(medians[i]);
  std::vector<blockFigure> out;
  for (const auto& b : blocks) {
    std::vector<Nanos> in;
    for (int h = b.from; h < b.to; ++h) {
      const auto& hour = byHour[static_cast<std::size_t>(h)];
      in.insert(in.end(), hour.begin(), hour.end());
    }
    if (static_cast<std::int64_t>(in.size()) >= kMinBlockRuns)
      out.push_back({b, quantile(in, 0.5), static_cast<std::int64_t>(in.size())});
  }
  return out;
}

// The medians by stretch of [from, to]: kSeriesPoints stretches of equal
// length, each point the median of the medians in it at their mean time.
// Sorting first makes the points the same whatever order the runs came in.
std::vector<seriesPoint> seriesOf(std::int64_t from, std::int64_t to, const std::vector<Nanos>& medians,
                                  const std::vector<std::int64_t>& ats) {
  const auto points = static_cast<std::int64_t>(kSeriesPoints);
  const std::int64_t stretch = std::max<std::int64_t>(1, (to - from + points) / points);
  std::vector<std::pair<std::int64_t, std::size_t>> order;  // (stretch, index)
  order.reserve(medians.size());
  for (std::size_t i = 0; i < medians.size(); ++i)
    order.push_back({std::clamp<std::int64_t>((ats[i] - from) / stretch, 0, points - 1), i});
  std::sort(order.begin(), order.end());
  std::vector<seriesPoint> out;
  std::vector<Nanos> in;
  for (std::size_t i = 0; i < order.size();) {
    in.clear();
    std::int64_t offsets = 0;
    std::size_t j = i;
    for (; j < order.size() && order[j].first == order[i].first; ++j) {
      in.push_back(medians[order[j].second]);
      offsets += ats[order[j].second] - from;
    }
    const auto n = static_cast<std::int64_t>(in.size());
    out.push_back({from + offsets / n, quantile(in, 0.5), n});
    i = j;
  }
  return out;
}

// The row's median in each local hour of the day.
std::vector<hourFigure> hourFigures(const std::vector<Nanos>& medians, const std::vector<std::uint8_t>& hours) {
  std::vector<std::vector<Nanos>> byHour(kHours);
  for (std::size_t i = 0; i < medians.size(); ++i) byHour[hours[i]].push_back(medians[i]);
  std::vector<hourFigure> out(kHours);
  for (std::size_t h = 0; h < out.size(); ++h)
    if (!byHour[h].empty()) out[h] = {quantile(byHour[h], 0.5), static_cast<std::int64_t>(byHour[h].size())};
  return out;
}

// The fastest and slowest of two or more qualifying blocks; the earlier on ties.
void bestAndWorst(const std::vector<blockFigure>& fs, trendRow& row) {
  if (fs.size() < 2) return;
  const auto byMedian = [](const blockFigure& a, const blockFigure& b) { return a.median < b.median; };
  row.best = *std::min_element(fs.begin(), fs.end(), byMedian);
  row.worst = *std::max_element(fs.begin(), fs.end(), byMedian);
}

}  // namespace

std::pair<double, double> wilson(std::int64_t wins, std::int64_t of, double z) {
  if (of <= 0) return {0, 0};
  const double n = static_cast<double>(of);
  const double p = static_cast<double>(wins) / n;
  const double z2 = z * z;
  const double denom = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / denom;
  const double half = z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / denom;
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

std::vector<hourBlock> hourBlocks(const std::vector<std::int64_t>& runsByHour, std::int64_t minRuns) {
  minRuns = std::max<std::int64_t>(minRuns, 1);
  std::vector<hourBlock> blocks;
  int from = 0;
  std::int64_t acc = 0;
  for (int h = 0; h < kHours; ++h) {
    acc += h < static_cast<int>(runsByHour.size()) ? runsByHour[static_cast<std::size_t>(h)] : 0;
    if (acc < minRuns) continue;
    blocks.push_back({from, h + 1, acc});
    from = h + 1;
    acc = 0;
  }
  if (from < kHours && !blocks.empty()) {
    blocks.back().to = kHours;
    blocks.back().runs += acc;
  }
  if (blocks.size() < 2) return {};
  return blocks;
}

std::size_t trendBuilder::rowFor(const std::shared_ptr<const targetIdent>& who) {
  if (auto it = byIdent_.find(who.get()); it != byIdent_.end()) return it->second.second;
  auto [it, fresh] = index_.try_emplace({who->resolverId, who->proto}, accs_.size());
  if (fresh) {
    accs_.emplace_back();
    accs_.back().row.resolverId = who->resolverId;
    accs_.back().row.proto = who->proto;
    seenIn_.push_back(-1);
  }
  byIdent_.emplace(who.get(), std::make_pair(who, it->second));
  return it->second;
}

void trendBuilder::add(const runFigures& run) {
  if (run.failed) {
    ++failed_;
    return;
  }
  if (runs_ == 0 || run.at < from_) from_ = run.at;
  if (runs_ == 0 || run.at > to_) to_ = run.at;
  const std::int64_t serial = runs_++;
  if (run.hour >= 0 && run.hour < kHours) ++byHour_[static_cast<std::size_t>(run.hour)];
  const std::pair<std::int64_t, std::int64_t> when{run.at, run.id};

  // The run's ranking, by the reports' rule.
  const auto& ts = run.targets;
  scored_.clear();
  for (std::size_t i = 0; i < ts.size(); ++i) {
    const auto& f = ts[i];
    const double l = lossOf(f.sent, f.lost);
    if (f.who && rankableBy(f.up, f.median, l, !encrypted(f.who->proto), run.intercept))
      scored_.push_back({scoreOf(f.median, l), i});
  }
  std::sort(scored_.begin(), scored_.end());  // by score, then place: equal scores keep the run's order
  const bool decided = !scored_.empty();
  const std::size_t first = decided ? scored_.front().second : ts.size();
  const std::string fastest = decided ? ts[first].who->resolverId : std::string();
  if (decided) {
    ++decided_;
    ++wins_[fastest];
  }
  if (when > latest_) {
    latest_ = when;
    latestFastest_ = fastest;
  }
  rankOf_.assign(ts.size(), -1);
  for (std::size_t k = 0; k < scored_.size(); ++k) rankOf_[scored_[k].second] = static_cast<Nanos>(k + 1) * kRankScale;

  // One figure per resolver and protocol: the later target on duplicates, as
  // the reports show; walking backwards meets it first.
  for (std::size_t i = ts.size(); i-- > 0;) {
    const auto& f = ts[i];
    if (!f.who) continue;
    const std::size_t k = rowFor(f.who);
    if (seenIn_[k] == serial) continue;
    seenIn_[k] = serial;
    acc& a = accs_[k];
    ++a.row.runs;
    if (!f.up) ++a.row.down;
    if (f.median >= 0) {
      a.medians.push_back(f.median);
      a.hours.push_back(static_cast<std::uint8_t>(std::clamp(run.hour, 0, kHours - 1)));
      a.ats.push_back(run.at);
    }
    a.sent += f.sent;
    a.lost += f.lost;
    if (rankOf_[i] >= 0) {
      a.ranks.push_back(rankOf_[i]);
      ++a.row.ranked;
      if (i == first) ++a.row.fastest;
    }
    if (when > a.newest) {
      a.newest = when;
      a.row.name = f.who->name;
      a.row.group = f.who->group;
      a.row.latest = f.median;
      a.row.latestUp = f.up;
    }
  }
}

trend trendBuilder::finish() const {
  trend t;
  t.runs = runs_;
  t.failed = failed_;
  t.from = from_;
  t.to = to_;
  t.blocks = hourBlocks(byHour_);
  t.runsByHour = byHour_;
  for (const auto& a : accs_) {
    trendRow row = a.row;
    row.measured = static_cast<std::int64_t>(a.medians.size());
    std::vector<Nanos> medians = a.medians, ranks = a.ranks;
    std::sort(medians.begin(), medians.end());
    std::sort(ranks.begin(), ranks.end());
    row.median = quantileSorted(medians, 0.5);
    row.q1 = quantileSorted(medians, 0.25);
    row.q3 = quantileSorted(medians, 0.75);
    row.rank = unscaled(quantileSorted(ranks, 0.5));
    row.rankQ1 = unscaled(quantileSorted(ranks, 0.25));
    row.rankQ3 = unscaled(quantileSorted(ranks, 0.75));
    row.lossShare = lossOf(a.sent, a.lost);
    bestAndWorst(blockFigures(t.blocks, a.medians, a.hours), row);
    row.series = seriesOf(from_, to_, a.medians, a.ats);
    row.byHour = hourFigures(a.medians, a.hours);
    row.inLatest = a.newest == latest_;
    if (!row.inLatest) {
      row.latest = -1;
      row.latestUp = false;
    }
    t.rows.push_back(std::move(row));
  }
  std::sort(t.rows.begin(), t.rows.end(), before);

  trendSummary& s = t.summary;
  for (const auto& [id, wins] : wins_)
    if (wins > s.usualShare.wins) {
      s.usual = id;
      s.usualShare.wins = wins;
    }
  s.usualShare.of = decided_;
  if (decided_ > 0) s.usualShare.share = static_cast<double>(s.usualShare.wins) / static_cast<double>(decided_);
  std::tie(s.usualShare.lo, s.usualShare.hi) = wilson(s.usualShare.wins, decided_);
  s.latest = latestFastest_;
  s.changed = !s.latest.empty() && s.latest != s.usual;
  return t;
}

trend trendOf(const std::vector<runFigures>& runs) {
  trendBuilder b;
  for (const auto& r : runs) b.add(r);
  return b.finish();
}

}  // namespace tovarix
