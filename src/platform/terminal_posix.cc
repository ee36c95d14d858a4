#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarix {

// /dev/null is a character device too, so the device type alone is not
// enough: isatty tells a terminal from other devices.
bool isTTY(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return ::isatty(fd) == 1;
}

// POSIX terminals interpret escape sequences without being asked.
bool enableVT() { return true; }

int consoleProcessCount() { return 0; }

int termCols(int fd) {
  if (!isTTY(fd)) return 0;
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace tovarix
