#pragma once
// The ranked view every report shares, the cell texts and column measures.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/result.h"
#include "core/clock.h"
#include "report/tone.h"

namespace tovarix {

/// One resolver's line in a report. Refers to the result's targets and the
/// list's resolver; copies and owns nothing.
struct row {
  const resolver* r = nullptr;
  std::map<Proto, const target*, byProtoId> by;  // the later target on duplicates
  const target* best = nullptr;             // rankable target that ranks first (by score, or by web time), or null
};

/// What the table ranks by: the score, or the modelled time to a web page's
/// first byte (webTime).
enum class rankBy { score, web };

/// "score" or "web" as rankBy; none for any other text.
std::optional<rankBy> parseRankBy(std::string_view s);

/// Rows in ranked order: rows with a best by ascending score, then the rest,
/// each group in the order its resolver first occurs among the targets. By
/// web, a row's best is its target of least web time (by score without one),
/// rows whose best has a web time come first, by ascending web time, then
/// the other rows with a best by score, then the rest.
std::vector<row> ranked(const result& res, rankBy by = rankBy::score);

/// Whether t may take part in the ranking: up, has a cached sample, loss
/// below one half, and not plain DNS on an intercepted network.
bool rankable(const result& res, const target& t);

/// The cell's text for t (null: not offered): "·", "×", or the median with
/// "*" or "!".
std::string cellText(const result& res, const target* t);

/// The cell's tone: dim when not offered or answered by an interceptor, bad
/// when down or losing much, warn when losing some, else its speed band.
Tone cellTone(const result& res, const target* t);

/// A duration in ms without unit: "–" when negative, one decimal below 10 ms,
/// whole numbers (halves away from zero) from 10 ms on.
std::string fmtMS(Nanos d);

/// Terminal columns of s: colour sequences 0, East Asian wide characters 2.
std::size_t width(std::string_view s);

/// s with spaces appended (padR) or prepended (padL) up to n columns; never cut.
std::string padR(std::string_view s, std::size_t n);
std::string padL(std::string_view s, std::size_t n);

/// The protocols measured in res (up or not), in the fixed protocol order.
std::vector<Proto> protoColumns(const result& res);

/// A row's check state as a mark: "✓" yes, "–" no, "?" not determined
/// (state 1, 0, -1), uncoloured.
std::string_view markText(std::int8_t state);

/// The row's DNSSEC and ECS states: the highest of its considered targets
/// (one validating or forwarding target is enough), -1 when none has one.
struct checkStates {
  std::int8_t dnssec = -1;
  std::int8_t ecs = -1;
};
checkStates rowChecks(const result& res, const row& rw);

/// The targets whose findings count for a row: all of them, except plain ones
/// when the network intercepts plain DNS.
std::vector<const target*> considered(const result& res, const row& rw);

/// Whether the row's resolver answered a name that does not exist with an
/// address (NXDOMAIN rewriting) on any of its considered targets.
bool rewrites(const result& res, const row& rw);

}  // namespace tovarix
