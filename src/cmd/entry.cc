#include "cmd/entry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/has_route.h"
#include "cmd/cli.h"
#include "cmd/driver.h"
#include "cmd/term.h"
#include "core/paint.h"
#include "core/text.h"
#include "core/writer.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "roster/list.h"
#include "ui/catalog.h"
#include "ui/config.h"
#include "ui/prompts.h"
#include "ui/wizard.h"
#include "updater/check.h"

namespace tovarix {

namespace {

constexpr int kStdin = 0, kStdout = 1, kStderr = 2;

// The update check gets the first word: it returns a status when it handled
// the run (an explicit --update, or an update accepted at its prompt).
std::optional<int> updateCheck(const std::vector<std::string>& args) {
  // Every message of the update goes to standard error, so colour follows it alone.
  useColour(colorWanted() && isTTY(kStderr) && consoleEscapes());
  checkOutcome r = checkUpdate(args);
  if (r.handled) return r.status;
  return std::nullopt;
}

// The menu for a bare start in a terminal: settles colour, loads the list,
// asks, prints the equivalent command line and replaces args with the answer;
// returns a status when the process should end instead.
std::optional<int> wizardPath(std::vector<std::string>& args, Writer& out, Writer& err, bool firstRun) {
  useColour(colorWanted() && consoleEscapes());

  auto loaded = loadList("", false);
  if (loaded.err) {
    err.write(strf("tovarix: %s\n", loaded.err->text.c_str()));
    return 1;
  }

  FdSource in(kStdin);
  auto answer = wizard(in, out, *loaded.lst, wizardHooks{firstRun, systemHasRoute, useLanguage});
  if (!answer) return 0;

  // The person learns the command line that does the same without the menu.
  out.write("\n" + paint(kDim, T("again")) + "\n  " + paint(kCyan, commandLine(*answer)) + "\n\n");
  args = std::move(*answer);
  return std::nullopt;
}

// The run itself; leaves wantsPause false when the person chose to leave
// the menu, which needs no second word.
int runEntry(int argc, char** argv, Writer& out, Writer& err, bool& wantsPause) {
  std::vector<std::string> args = programArgs(argc, argv);

  // ngtcp2 prints no warning about small socket receive buffers, so there is
  // no switch to set before the QUIC client is used.

  const langStart lang = startupLang(loadConfig().Lang);
  useLanguage(lang.lang);

  if (auto status = updateCheck(args)) return *status;

  if (args.empty() && isTTY(kStdin) && isTTY(kStdout)) {
    if (auto status = wizardPath(args, out, err, lang.firstRun)) {
      wantsPause = *status != 0;
      return *status;
    }
  }

  return cli(args, out, err, runDriver);
}

// Reads standard input up to a line break (or its end).
void waitForEnter(ByteSource& in) {
  char c = 0;
  for (;;) {
    auto n = in.readSome(&c, 1);
    if (!n || *n == 0 || c == '\n') return;
  }
}

}  // namespace

int entry(int argc, char** argv) {
  FdWriter out(kStdout), err(kStderr);
  bool wantsPause = true;
  const int status = runEntry(argc, argv, out, err, wantsPause);
  if (wantsPause && keepWindowOpen(consoleProcessCount(), isTTY(kStdin), isTTY(kStdout), status)) {
    out.write("\n" + T("pressEnter"));
    FdSource in(kStdin);
    waitForEnter(in);
  }
  return status;
}

}  // namespace tovarix
