#pragma once
// The run driver: measures one validated run and routes its result.
#include <functional>

#include "cmd/cli.h"
#include "core/writer.h"
#include "roster/list.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Runs one benchmark for the validated options and reports it; returns the
/// exit status of the command line.
int runDriver(Writer& out, Writer& err, const cliOpts& opts, const loadedList& lst, const runOpts& run);

/// What cli hands a validated run to.
using driverFn = std::function<int(Writer&, Writer&, const cliOpts&, const loadedList&, const runOpts&)>;

/// Tests set this to see the run cli built; when empty cli calls runDriver.
extern driverFn driverHook;

}  // namespace tovarix
