#include "core/writer.h"
#include "platform/win32_util.h"

namespace tovarix {

// A console gets UTF-16, whatever its code page; anything else the bytes as they are.
void FdWriter::write(std::string_view s) {
  HANDLE h = win32::osHandle(fd_);
  if (h == INVALID_HANDLE_VALUE) return;
  if (win32::isConsole(h)) {
    std::wstring w = win32::wide(s);
    std::wstring_view rest(w);
    while (!rest.empty()) {
      DWORD n = 0;
      if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) || n == 0) return;
      rest.remove_prefix(n);
    }
    return;
  }
  while (!s.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) || n == 0) return;
    s.remove_prefix(n);
  }
}

}  // namespace tovarix
