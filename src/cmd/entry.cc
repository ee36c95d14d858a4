#include "cmd/entry.h"

#include <optional>
#include <string>
#include <vector>

#include "cmd/cli.h"
#include "core/writer.h"
#include "platform/terminal.h"
#include "ui/catalog.h"
#include "ui/config.h"
#include "updater/check.h"

namespace tovarix {

namespace {

constexpr int kStdin = 0, kStdout = 1, kStderr = 2;

// The update check gets the first word: it returns a status when it handled
// the run (an explicit --update, or an update accepted at its prompt).
std::optional<int> updateCheck(const std::vector<std::string>& args) {
  checkOutcome r = checkUpdate(args);
  if (r.handled) return r.status;
  return std::nullopt;
}

// The menu for a bare start in a terminal: settles colour, loads the list,
// asks, prints the equivalent command line and replaces args with the answer;
// returns a status when the process should end instead. Not built yet; until
// then a bare start goes straight to the command line.
std::optional<int> wizardPath(std::vector<std::string>&, Writer&, Writer&) { return std::nullopt; }

}  // namespace

int entry(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  FdWriter out(kStdout), err(kStderr);

  // ngtcp2 prints no warning about small socket receive buffers, so there is
  // no switch to set before the QUIC client is used.

  startupLang(loadConfig().Lang);

  if (auto status = updateCheck(args)) return *status;

  if (args.empty() && isTTY(kStdin) && isTTY(kStdout)) {
    if (auto status = wizardPath(args, out, err)) return *status;
  }

  return cli(args, out, err);
}

}  // namespace tovarix
