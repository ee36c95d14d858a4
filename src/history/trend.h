#pragma once
// Which resolver is fastest here over time: pure functions over the
// per-run figures the store keeps (historyStore::eachRun feeds them in).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "history/store.h"
#include "transport/proto.h"

namespace tovarix {

/// A block of local hours, [from, to), that held at least kMinBlockRuns runs.
struct hourBlock {
  int from = 0, to = 24;
  std::int64_t runs = 0;
};

/// A row's median of its per-run medians within one hour block.
struct blockFigure {
  hourBlock block;
  Nanos median = -1;
  std::int64_t runs = 0;  // the row's medians in the block
};

/// A row's runs within one stretch of the period: the median of their
/// medians, at the mean time of those runs.
struct seriesPoint {
  std::int64_t at = 0;  // unix seconds
  Nanos median = -1;
  std::int64_t runs = 0;
};

/// A row's median of its per-run medians in one local hour of the day.
struct hourFigure {
  Nanos median = -1;
  std::int64_t runs = 0;
};

/// One resolver over one protocol across the period's runs.
struct trendRow {
  std::string resolverId, name, group;  // name and group as the latest run gave them
  Proto proto = Proto::udp;
  std::int64_t runs = 0;      // runs it took part in
  std::int64_t measured = 0;  // of those, runs with a median
  Nanos median = -1, q1 = -1, q3 = -1;  // of its per-run medians
  std::int64_t fastest = 0;   // runs in which it was the fastest rankable target ("fastest in N of runs")
  std::int64_t ranked = 0;    // runs in which it was rankable
  /// Its place among each run's rankable targets (1 = fastest), over the
  /// runs where it was rankable: the median and quartiles. The spread
  /// q3 - q1 is its rank stability: 0 when it keeps one place.
  double rank = -1, rankQ1 = -1, rankQ3 = -1;
  double lossShare = 0;       // queries lost of those sent, over all its runs
  std::int64_t down = 0;      // runs in which it was not up
  std::optional<blockFigure> best, worst;  // its fastest and slowest hour block, when two qualify
  bool inLatest = false;      // measured in the latest run
  bool latestUp = false;
  Nanos latest = -1;          // its median in the latest run
  /// Its medians over time, oldest first: the period [from, to] cut into
  /// kSeriesPoints equal stretches, one point per stretch that has any.
  std::vector<seriesPoint> series;
  std::vector<hourFigure> byHour;  // 24, by local hour
};

/// A share of runs with its 95 % Wilson score interval, taking the runs as
/// independent trials (they are not quite: runs an hour apart share the
/// network's mood, so the interval is, if anything, too narrow).
struct shareOf {
  std::int64_t wins = 0, of = 0;
  double share = 0, lo = 0, hi = 0;
};

/// The resolver fastest most often (ties: the lower id), and the latest run's.
struct trendSummary {
  std::string usual;    // empty when no run had a rankable target
  shareOf usualShare;   // of the runs that had one
  std::string latest;   // the latest run's fastest resolver; empty when it had none
  bool changed = false; // latest is set and differs from usual
};

struct trend {
  std::int64_t runs = 0;    // runs counted
  std::int64_t failed = 0;  // runs left out: the network failed as a whole
  std::int64_t from = 0, to = 0;  // at of the first and last counted run
  std::vector<hourBlock> blocks;  // empty when the runs fill fewer than two blocks
  std::vector<std::int64_t> runsByHour = std::vector<std::int64_t>(24);  // counted runs by local hour
  std::vector<trendRow> rows;     // by median of medians, rows without one last
  trendSummary summary;
};

/// Fewest runs an hour block holds, and a row needs in a block for its figure.
inline constexpr std::int64_t kMinBlockRuns = 5;
/// Most points a row's series holds, so that a year of hourly runs draws
/// as a few hundred numbers.
inline constexpr std::size_t kSeriesPoints = 120;
/// z for a two-sided 95 % interval.
inline constexpr double kZ95 = 1.959964;

/// The Wilson score interval of wins in of trials at z; {0, 0} for no trials.
std::pair<double, double> wilson(std::int64_t wins, std::int64_t of, double z = kZ95);

/// Hours 0-23 grouped from midnight on into contiguous blocks of at least
/// minRuns runs each; the hours left at the end join the last block.
/// Empty when fewer than two blocks can be made.
std::vector<hourBlock> hourBlocks(const std::vector<std::int64_t>& runsByHour, std::int64_t minRuns = kMinBlockRuns);

/// Builds a trend one run at a time, so that a year of runs never has to be
/// in memory at once. Runs may come in any order; failed ones are counted
/// and left out.
class trendBuilder {
 public:
  void add(const runFigures& run);
  trend finish() const;

 private:
  struct acc {
    trendRow row;
    std::pair<std::int64_t, std::int64_t> newest{-1, -1};  // (at, id) of its newest run
    std::vector<Nanos> medians;
    std::vector<std::uint8_t> hours;  // beside medians
    std::vector<std::int64_t> ats;    // beside medians: when its run was
    std::vector<Nanos> ranks;         // times kRankScale, for quantile
    std::int64_t sent = 0, lost = 0;
  };
  std::size_t rowFor(const std::shared_ptr<const targetIdent>& who);

  std::map<std::pair<std::string, Proto>, std::size_t> index_;
  // The same by ident: the store shares one per target. Held, so that no
  // other ident can take a known one's address.
  std::unordered_map<const targetIdent*, std::pair<std::shared_ptr<const targetIdent>, std::size_t>> byIdent_;
  std::vector<acc> accs_;
  std::vector<std::int64_t> seenIn_;  // per row: the last run (by count) that counted it
  std::vector<std::pair<double, std::size_t>> scored_;  // one run's rankable targets, reused
  std::vector<Nanos> rankOf_;                           // and their ranks by place
  std::map<std::string, std::int64_t> wins_;  // fastest runs by resolver id
  std::int64_t decided_ = 0;                  // runs that had a fastest
  std::vector<std::int64_t> byHour_ = std::vector<std::int64_t>(24);
  std::int64_t runs_ = 0, failed_ = 0, from_ = 0, to_ = 0;
  std::pair<std::int64_t, std::int64_t> latest_{-1, -1};  // (at, id) of the newest counted run
  std::string latestFastest_;  // its fastest resolver; empty when it had none
};

/// The trend of runs (any order).
trend trendOf(const std::vector<runFigures>& runs);

}  // namespace tovarix
