#pragma once
// Console probes. The only place that asks the OS about terminals.

namespace tovarix {

/// True when fd is an OS file that is a character device (a console).
bool isTTY(int fd);
/// Asks the console to interpret escape sequences on stdout and stderr;
/// false when it refuses. Always true on POSIX terminals.
bool enableVT();
/// How many processes share this process's console: 1 when it got a console
/// of its own (started from Explorer), more under a shell; 0 without a
/// console, and always 0 on POSIX and under wine, where a terminal outlives
/// its programs.
int consoleProcessCount();
/// Width in columns of the terminal behind fd, or 0 when it is none.
int termCols(int fd);

}  // namespace tovarix
