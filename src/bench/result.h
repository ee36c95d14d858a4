#pragma once
// The outcome of one run: every target, the network findings and the origin.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/origin.h"
#include "bench/query_log.h"
#include "roster/target.h"

namespace tovarix {

/// How busy the machine was during the run: how long replies waited between
/// arriving and being read (kernel stamps), and, for the replies that had no
/// stamp, how late the run's own timer woke. Neither is in any figure when
/// the replies were stamped.
struct busyness {
  std::vector<Nanos> waits;       // one per stamped reply, in no order
  std::int64_t unstamped = 0;     // replies read without a kernel stamp
  std::vector<Nanos> timerLate;   // how late each tick of the run's timer woke
  Nanos timerGrain = 0;           // how late that timer wakes on a quiet machine at least
  Nanos timerQuietMedian = 0;     // its median there
  Nanos timerQuietP90 = 0;        // and its 90th percentile
};

struct result {
  std::vector<std::unique_ptr<target>> targets;  // owned, in build order
  bool intercept = false;
  bool inject = false;
  std::string fam;                 // "IPv4" or "IPv6"
  std::vector<std::string> names;  // popular names used, one to three
  std::shared_ptr<const Origin> from;
  busyness busy;
  std::shared_ptr<queryLog> queries;  // every query sent; only when runOpts.keepQueries
  std::deque<resolver> ownResolvers;  // a copy's or a stored run's: what its targets' r point to
};

/// The run as data: a copy of res whose targets have no client and point to
/// resolvers of its own, sharing res's query log. What every report formats,
/// so that a stored run renders as a live one does.
std::shared_ptr<const result> snapshotOf(const result& res);

/// Progress callback: (done, total, the target just finished). Called from
/// many tasks at once.
using progressFn = std::function<void(std::int64_t done, std::int64_t total, const target& t)>;

}  // namespace tovarix
