// How often the summary calls the machine busy: whole runs of the program
// (or of the Windows exe under wine, TOVARIX_TEST_PROGRAM naming its
// wrapper) against two lab resolvers on loopback, first on a quiet machine,
// then with a busy loop on every core; each run's busy figures from its JSON
// report, one line each.
//
// Run as root with the test build's loopback settings, in a network
// namespace of its own (scripts/bench.sh busy does both).
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "../tests/cmd/lab.h"
#include "busy.h"

namespace tovarix {
namespace {

struct benchArgs {
  int quietRuns = 20;
  int busyRuns = 5;
};

benchArgs parseArgs(int argc, char** argv) {
  benchArgs a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--runs") a.quietRuns = std::atoi(argv[i + 1]);
    else if (k == "--busy-runs") a.busyRuns = std::atoi(argv[i + 1]);
  }
  return a;
}

double num(const nlohmann::json& b, const char* key) { return b.contains(key) ? b.at(key).get<double>() : -1; }

// Runs the program n times; prints one line per run and returns how many
// said the machine was busy.
int runAll(const testing::Lab& lab, int n, const char* load) {
  int said = 0;
  for (int i = 1; i <= n; ++i) {
    const auto r = testing::runTovarix({.args = {"--resolvers", lab.listFile(), "--no-system", "-p", "udp", "-r",
                                                 "alpha,knot", "-n", "10", "-C", "1", "--json"}});
    if (r.status != 0) {
      std::printf("%-6s %2d  status %d: %s\n", load, i, r.status, r.err.c_str());
      continue;
    }
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    const auto b = doc.is_object() && doc.contains("busy") ? doc.at("busy") : nlohmann::json::object();
    const bool busy = b.value("said", false);
    said += busy;
    std::printf("%-6s %2d  %-5s  stamped %4.0f unstamped %4.0f  timer p90 %6.2f max %6.2f  grain %5.2f"
                "  quiet median %5.2f p90 %5.2f\n",
                load, i, busy ? "BUSY" : "quiet", num(b, "replies_stamped"), num(b, "replies_unstamped"),
                num(b, "timer_late_p90_ms"), num(b, "timer_late_max_ms"), num(b, "timer_grain_ms"),
                num(b, "timer_quiet_median_ms"), num(b, "timer_quiet_p90_ms"));
    std::fflush(stdout);
  }
  return said;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  const benchArgs a = parseArgs(argc, argv);
  const char* program = std::getenv("TOVARIX_TEST_PROGRAM");
  std::printf("program: %s\n", program && *program ? program : "this build's tovarix");
  testing::Lab lab({{.id = "alpha", .name = "Alpha", .ip = "127.0.0.2"},
                    {.id = "knot", .name = "Knot", .ip = "127.0.0.3", .unbound = true}});
  const int quiet = runAll(lab, a.quietRuns, "quiet");
  int busy = 0;
  {
    Busy load(true);
    busy = runAll(lab, a.busyRuns, "busy");
  }
  std::printf("\nbusy line: %d of %d quiet runs, %d of %d runs with every core busy\n", quiet, a.quietRuns, busy,
              a.busyRuns);
  return 0;
}
