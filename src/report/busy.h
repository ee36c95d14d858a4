#pragma once
// Whether the machine was too busy to read replies at once, and whether the
// summary says so.
#include "bench/result.h"
#include "core/clock.h"

namespace tovarix {

/// The figures behind the summary's busy line.
struct busyFinding {
  bool stamped = false;  ///< taken from the stamped replies' waits (else the timer's lateness)
  Nanos p90 = -1;        ///< 90th percentile of the waits taken; -1 when there are none
  Nanos most = -1;       ///< the largest of them
  bool said = false;     ///< the summary shows the busy line
};

/// Applies the busy rule to res (see busy.cc); reads res.busy and the
/// targets' cached samples.
busyFinding busyOf(const result& res);

}  // namespace tovarix
