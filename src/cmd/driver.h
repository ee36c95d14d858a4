#pragma once
// The run driver: measures one validated run and routes its result.
#include <functional>

#include "cmd/cli.h"
#include "core/writer.h"
#include "report/earlier.h"
#include "roster/list.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Runs one benchmark for the validated command line and reports it;
/// returns the exit status of the command line.
int runDriver(Writer& out, Writer& err, const validatedRun& v);

}  // namespace tovarix
