#pragma once
// Terminal, colour and language decisions of the entry and the command line.
// The process's colour switch and language are set here and nowhere else;
// everything below reads them (paint, T).
#include <string>

#include "core/writer.h"

namespace tovarix {

/// Sets the process's colour switch.
void useColour(bool on);

/// Sets the process's language (one of langs).
void useLanguage(const std::string& code);

/// False when NO_COLOR is set to any non-empty value (also "0").
bool colorWanted();

/// True when w writes to an OS descriptor that is a terminal.
bool isTerminal(const Writer& w);

}  // namespace tovarix
