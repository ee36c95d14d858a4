#pragma once
// The human-readable outcome of a run on the terminal.
#include <cstddef>
#include <string_view>

#include "bench/result.h"
#include "core/clock.h"
#include "core/writer.h"
#include "report/earlier.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Writes title, origin, warning, the ranked table (with one detail line per
/// target when verbose), the summary, legend and footer. source is the list
/// source label ("built-in", "offline", a host or a path); elapsed the run's
/// duration; of opts only the rounds are used. With an earlier run the
/// table ends in a column with each row's change of median since then.
/// cols is the terminal's width (0: no terminal): a table wider than that is
/// narrowed, and the text lines are wrapped to it.
void printResult(Writer& w, const result& res, std::string_view source, bool verbose, Nanos elapsed,
                 const runOpts& opts, const earlierRun* earlier = nullptr, std::size_t cols = 0);

}  // namespace tovarix
