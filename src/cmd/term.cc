#include "cmd/term.h"

#include "platform/env.h"
#include "platform/terminal.h"

namespace tovarix {

bool colorWanted() { return getEnv("NO_COLOR").empty(); }

bool isTerminal(const Writer& w) { return w.fd() >= 0 && isTTY(w.fd()); }

}  // namespace tovarix
