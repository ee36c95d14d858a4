#pragma once
// Finds out whether plain DNS is intercepted or answers are injected on the path.
#include "core/clock.h"
#include "core/context.h"
#include "roster/list.h"

namespace tovarix {

struct canaryResult {
  bool intercepted = false;
  bool injected = false;
};

/// Asks an address that runs no DNS server: any answer comes from the path.
canaryResult canary(const Context& ctx, const list& l, bool v6, Nanos timeout);

}  // namespace tovarix
