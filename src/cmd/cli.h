#pragma once
// The command line: parse, validate, answer what needs no measurement, hand a
// validated run to the run driver.
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/writer.h"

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
};

/// Runs the command line for args (without the program name); returns the exit status.
int cli(const std::vector<std::string>& args, Writer& out, Writer& err);

}  // namespace tovarix
