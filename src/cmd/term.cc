#include "cmd/term.h"

#include "core/paint.h"
#include "platform/env.h"
#include "platform/terminal.h"
#include "ui/catalog.h"

namespace tovarix {

void useColour(bool on) { useColor = on; }

void useLanguage(const std::string& code) { curLang = code; }

bool colorWanted() { return getEnv("NO_COLOR").empty(); }

bool isTerminal(const Writer& w) { return w.fd() >= 0 && isTTY(w.fd()); }

}  // namespace tovarix
