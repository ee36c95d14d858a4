#pragma once
// DNSSEC validation, client-subnet forwarding and egress address of one target.
#include "bench/query_log.h"
#include "core/clock.h"
#include "core/context.h"
#include "roster/list.h"
#include "roster/target.h"

namespace tovarix {

/// Runs the feature checks through the target's own client; writes dnssec,
/// ecs and egress. Records its queries in log when there is one.
void checkTarget(const Context& ctx, const list& l, target& t, Nanos timeout, queryLog* log = nullptr);

}  // namespace tovarix
