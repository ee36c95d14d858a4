/*
 * Small process-wide switches and checks: two setters for the globals that hold colour and
 * language, and tests of the environment and the console.
 */
#include "cmd/term.h"

#include "core/build_settings.h"
#include "core/paint.h"
#include "platform/env.h"
#include "platform/terminal.h"
#include "ui/catalog.h"

namespace tovarix {

void useColour(bool on) { useColor = on; }

void useLanguage(const std::string& code) { curLang = code; }

bool colorWanted() { return getEnv("NO_COLOR").empty(); }

bool consoleEscapes() {
  if (!refuseVTEnv.empty() && !getEnv(std::string(refuseVTEnv)).empty()) return false;
  return enableVT();
}

bool keepWindowOpen(int consoleProcesses, bool inTerminal, bool outTerminal, int status) {
  return consoleProcesses == 1 && inTerminal && outTerminal && status != kStatusInterrupted;
}

// The sign is tested first, so that a negative descriptor never reaches isTTY.
bool isTerminal(const Writer& w) { return w.fd() >= 0 && isTTY(w.fd()); }

}  // namespace tovarix
