#pragma once
// Console probes. The only place that asks the OS about terminals.

namespace tovarix {

/// True when fd is an OS file that is a character device (a console).
bool isTTY(int fd);
/// Asks the console to interpret escape sequences on stdout and stderr;
/// false when it refuses. Always true on POSIX terminals.
bool enableVT();
/// Width in columns of the terminal behind fd, or 0 when it is none.
int termCols(int fd);

}  // namespace tovarix
