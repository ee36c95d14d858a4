#pragma once
// Target selection: resolvers x protocols for the run's address family.
#include <memory>
#include <vector>

#include "roster/list.h"
#include "roster/run_opts.h"
#include "roster/target.h"

namespace tovarix {

/// The run's targets in order: system resolvers first, then the list's, each
/// resolver's protocols in the requested order. Targets refer to the given
/// resolvers, which must outlive them.
std::vector<std::unique_ptr<target>> buildTargets(const list& l, const std::vector<resolver>& system,
                                                  const runOpts& opts);

}  // namespace tovarix
