#pragma once
// The command line: parse, validate, answer what needs no measurement, hand a
// validated run to the run driver.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/discover.h"
#include "core/clock.h"
#include "core/writer.h"
#include "report/earlier.h"
#include "report/format.h"
#include "report/rank.h"
#include "roster/candidates.h"
#include "roster/list.h"
#include "roster/run_opts.h"

namespace tovarix {

struct cliOpts {
  std::string resolvers, groups, protos, lang, file, output, saveTo;
  bool v6 = false, v4 = false, noSystem = false, json = false, verbose = false, quiet = false,
       noColor = false, offline = false, list = false, version = false;
  std::int64_t rounds = 10;
  std::int64_t conc = 16;
  Nanos timeout = 2 * kSecond;
  // Registered outside the record.
  bool help = false, update = false;
  std::string compare;  // an earlier JSON report to compare the run with
  std::string rank = "score";  // what the table ranks by: score or web
  bool noHistory = false;      // keep no record of this run
  std::string historyFile;     // record it here instead of the state folder's history
  // The history instead of a run: the trend of one network over a period.
  bool history = false, allNetworks = false;
  std::string network;         // a stored network's key or part of its name; empty: this one
  std::string since;           // a duration back from now ("30d") or a date ("2026-11-01")
  bool historyPrune = false, historyReset = false;
  // Runs again and again, each recorded, and the trend at the end.
  Nanos every = 0;             // 0: once
  std::int64_t repeat = 0;     // runs with --every; 0: until interrupted
  // Discovery: the source of candidates and how the race runs.
  std::string discover, minisignKey;
  std::int64_t top = 10;
  std::int64_t rate = 500;
  Nanos budget = 180 * kSecond;
  std::int64_t newPerMinute = 5000;  // first queries to new destinations a minute
};

/// A discovery that passed every check: its candidates, where they came
/// from and how the race runs.
struct discoverPlan {
  candidateSet cands;  // what reading the source counted; its resolvers are moved into candidates
  list candidates;     // the candidates as a list, with the names and zone of the run's list
  std::string label;
  discoverOpts opts;
};

/// A command line that passed every check: what the run driver needs.
struct validatedRun {
  const cliOpts& opts;
  const loadedList& lst;
  const runOpts& run;
  const earlierRun* earlier;  // the report of --compare, which every report compares the run with; may be null
  const discoverPlan* discover = nullptr;  // set for --discover: the candidates and the race's rules
  rankBy order = rankBy::score;            // --rank: what every report ranks the rows by
  std::optional<reportFormat> format;      // -o: the report file to save; none for none
};

/// What cli hands a validated run to; returns the exit status.
using driverFn = std::function<int(Writer& out, Writer& err, const validatedRun& v)>;

/// Runs the command line for args (without the program name) and hands a
/// valid run to driver (the run driver itself, unless a test looks at what
/// cli built); returns the exit status.
int cli(const std::vector<std::string>& args, Writer& out, Writer& err, const driverFn& driver);

}  // namespace tovarix
