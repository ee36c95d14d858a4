#pragma once
// The recommendation lines under the terminal table.
#include <string>
#include <vector>

#include "bench/result.h"
#include "core/writer.h"
#include "report/earlier.h"
#include "report/rank.h"

namespace tovarix {

/// Writes the fastest target, whether the runner-up is really slower, whether
/// the fastest changed since the earlier run (when there is one), the fastest
/// encrypted one, how each of the machine's own resolvers compares and the
/// set-up line; or the one "nothing answered" line. Then the network
/// verdicts with what still works (verdicts.h), and, when busyOf(res)
/// says so, how long replies waited on the busy machine. rows come from ranked(res).
void summary(Writer& w, const result& res, const std::vector<row>& rows, const earlierRun* earlier = nullptr);

/// How to set t's resolver up over t's protocol; empty when there is nothing
/// to tell (no plain addresses, or one of the machine's own resolvers).
std::string setupHint(const target& t);

}  // namespace tovarix
