#pragma once
// DNSSEC validation, client-subnet forwarding and egress address of one target.
#include "core/clock.h"
#include "core/context.h"
#include "roster/list.h"
#include "roster/target.h"

namespace tovarix {

/// Runs the feature checks through the target's own client; writes dnssec,
/// ecs and egress.
void checkTarget(const Context& ctx, const list& l, target& t, Nanos timeout);

}  // namespace tovarix
