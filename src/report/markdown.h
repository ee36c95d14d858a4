#pragma once
// The result table as a Markdown file.
#include <string_view>

#include "bench/result.h"
#include "core/clock.h"
#include "core/writer.h"
#include "report/earlier.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Writes the title, the ranked table without colour, the legend and the
/// footer. Arguments as for printResult; of opts only the rounds are used.
/// With an earlier run the table ends in a column with each row's change of
/// median since then.
void printMarkdown(Writer& w, const result& res, std::string_view source, Nanos elapsed,
                   const runOpts& opts, const earlierRun* earlier = nullptr);

}  // namespace tovarix
