#pragma once
// The recommendation lines under the ranked table, as structured lines.
#include <string>
#include <vector>

#include "bench/result.h"
#include "report/earlier.h"
#include "report/rank.h"
#include "report/tone.h"

namespace tovarix {

/// How a summary line is set: behind a bullet, as an indented hint under
/// the bullets, or alone.
enum class lineKind { bullet, hint, alone };

/// One summary line. tone is the bullet's; a line without bullet is in that
/// tone as a whole (its spans are then plain).
struct summaryLine {
  lineKind kind = lineKind::bullet;
  Tone tone = Tone::plain;
  std::vector<span> spans;     // the sentence, resolver names strong
  bool sinceEarlier = false;   // compares with the earlier run
};

/// The fastest target, how far its answers send you when another resolver
/// is clearly faster for the web (fasterForWeb), whether the runner-up is
/// really slower, whether the fastest changed since the earlier run (when
/// there is one), the fastest encrypted one, how each of the machine's own
/// resolvers compares and the set-up hint; or the one "nothing answered"
/// line. Then the network verdicts with what still works (verdicts.h), and,
/// when busyOf(res) says so, how long replies waited on the busy machine.
/// rows come from ranked(res).
std::vector<summaryLine> summary(const result& res, const std::vector<row>& rows,
                                 const earlierRun* earlier = nullptr);

/// Another resolver's target to name as faster for the web than the fastest
/// (the lowest-score rankable target): the rankable target of a resolver
/// that does not rewrite NXDOMAIN with the lowest web time (webTime), when
/// its edge is nearer than the fastest's and its web time beats the
/// fastest's by more than 10 % of its own and more than 5 ms. Null
/// otherwise, also when the fastest has no web time. rows come from ranked(res).
const target* fasterForWeb(const result& res, const std::vector<row>& rows);

/// How to set t's resolver up over t's protocol; empty when there is nothing
/// to tell (no plain addresses, or one of the machine's own resolvers).
std::string setupHint(const target& t);

}  // namespace tovarix
