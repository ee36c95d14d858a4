#pragma once
// An earlier run's JSON report, read back to compare a new run with it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/result.h"
#include "core/result.h"

namespace tovarix {

/// One target of the earlier report, as far as a comparison needs it.
struct earlierTarget {
  std::string resolver, name;
  Proto proto = Proto::udp;
  std::string address;
  double medianMs = -1;  // negative: no cached sample then
  double score = -1;     // negative: not ranked then
};

/// The targets of an earlier report, in the report's order.
struct earlierRun {
  std::vector<earlierTarget> targets;

  /// The target that ranked first then: lowest score, the first of equals;
  /// null when nothing was ranked. Points into targets.
  const earlierTarget* fastest() const;
  /// The earlier measurement of t: same resolver id and protocol, and for
  /// the machine's own resolvers (whose id names no server) the same
  /// address. Null when there is none.
  const earlierTarget* find(const target& t) const;
};

/// Whether e and t are the same resolver (by id; by address for the
/// machine's own resolvers).
bool sameResolver(const earlierTarget& e, const target& t);

/// Reads a report this program wrote with --json or -o json. Errors: the
/// JSON parser's text, or which member does not have the report's shape.
Result<earlierRun> parseEarlier(std::string_view bytes);

/// Reads and parses the report at path; errors name the path.
Result<earlierRun> loadEarlier(const std::string& path);

/// The change of a median against the earlier one, ready to show.
struct medianChange {
  std::string text;   // "−3.1", "+0.4", "+12", or "0.0" when no change shows
  int direction = 0;  // -1 faster, +1 slower, 0 unchanged at the shown precision
};

/// t's cached median against the earlier one, in ms: the difference is
/// shown like any duration (one decimal below 10 ms), with a real minus
/// sign or a plus in front. None when either median is missing.
std::optional<medianChange> changeOf(const earlierRun& earlier, const target& t);

}  // namespace tovarix
