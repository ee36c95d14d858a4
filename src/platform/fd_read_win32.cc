#include "platform/fd_read.h"
#include "platform/win32_util.h"

namespace tovarix {

Result<std::size_t> readFd(int fd, char* buf, std::size_t n) {
  HANDLE h = win32::osHandle(fd);
  if (win32::isConsole(h)) {
    auto got = win32::readConsole(h, buf, n);
    if (!got) return Err("read: " + win32::errorText(GetLastError()));
    return *got;
  }
  DWORD got = 0;
  if (ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) return static_cast<std::size_t>(got);
  // The writer of a pipe went away: that is the end of input.
  if (DWORD err = GetLastError(); err != ERROR_BROKEN_PIPE) return Err("read: " + win32::errorText(err));
  return std::size_t{0};
}

}  // namespace tovarix
