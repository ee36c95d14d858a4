#pragma once
// Terminal and colour decisions of the entry and the command line.
#include "core/writer.h"

namespace tovarix {

/// False when NO_COLOR is set to any non-empty value (also "0").
bool colorWanted();

/// True when w writes to an OS descriptor that is a terminal.
bool isTerminal(const Writer& w);

}  // namespace tovarix
