#pragma once
// Runs a command to its end with a given environment, standard input from
// /dev/null, and its output and errors collected.
#include <string>
#include <vector>

namespace tovarix::testing {

struct commandRun {
  int status = -1;  // -1: not started, or ended by a signal
  std::string out, err;
};

/// Runs argv (argv[0] a path) with exactly env in cwd (empty: the current
/// folder) and waits for it.
commandRun runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd = "");

}  // namespace tovarix::testing
