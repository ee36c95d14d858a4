#pragma once
// One benchmark: from the list to the filled-in result.
#include <memory>
#include <vector>

#include "bench/result.h"
#include "core/context.h"
#include "roster/list.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Builds the targets, runs the side tasks, the connect phase, the rounds and
/// the checks, closes every client, then connects to the edges the answers
/// named. Never fails as a whole; cancelling ctx
/// winds it down early. The system resolvers and the list must outlive the result.
std::unique_ptr<result> run(const Context& ctx, const list& l, const std::vector<resolver>& system,
                            const progressFn& progress, const runOpts& opts);

}  // namespace tovarix
