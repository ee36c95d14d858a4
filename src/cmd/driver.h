#pragma once
// The run driver: measures one validated run and routes its result.
#include <functional>

#include "cmd/cli.h"
#include "core/writer.h"
#include "report/earlier.h"
#include "roster/list.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Runs one benchmark for the validated options and reports it; returns the
/// exit status of the command line. earlier (may be null) is the report of
/// --compare, which every report then compares the run with.
int runDriver(Writer& out, Writer& err, const cliOpts& opts, const loadedList& lst, const runOpts& run,
              const earlierRun* earlier);

/// What cli hands a validated run to.
using driverFn =
    std::function<int(Writer&, Writer&, const cliOpts&, const loadedList&, const runOpts&, const earlierRun*)>;

/// Tests set this to see the run cli built; when empty cli calls runDriver.
extern driverFn driverHook;

}  // namespace tovarix
