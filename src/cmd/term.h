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

/// Asks the console for escape sequences (see enableVT); false when it
/// refuses. A test build can make it refuse through an environment variable
/// (a build setting, empty in releases), to show what such a console gets.
bool consoleEscapes();

/// The status of a run that Ctrl-C ended.
inline constexpr int kStatusInterrupted = 130;

/// Whether the program asks for Enter before it ends, so that a console
/// window of its own (a double-click in Explorer: the only process on the
/// console) does not close over the results. Never when a shell shares the
/// console, when standard input or output is not that console, or after
/// Ctrl-C, which ends the program at once.
bool keepWindowOpen(int consoleProcesses, bool inTerminal, bool outTerminal, int status);

/// True when w writes to an OS descriptor that is a terminal.
bool isTerminal(const Writer& w);

}  // namespace tovarix
