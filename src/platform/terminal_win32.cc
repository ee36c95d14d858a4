#include "platform/terminal.h"
#include "platform/win32_util.h"

namespace tovarix {
namespace {
constexpr DWORD kVirtualTerminalProcessing = 4;
}  // namespace

bool isTTY(int fd) {
  HANDLE h = win32::osHandle(fd);
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

bool enableVT() {
  bool ok = true;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode;
    if (!GetConsoleMode(h, &mode)) continue;  // redirected: nothing to ask
    if (!SetConsoleMode(h, mode | kVirtualTerminalProcessing)) ok = false;
  }
  return ok;
}

namespace {

// Under wine the console is the Unix terminal the program was started from,
// which outlives it; the shell there is no Windows process, so the count
// would say the program is alone.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

int consoleProcessCount() {
  if (underWine()) return 0;
  DWORD ids[4];
  // With a short buffer the call still returns how many there are.
  return static_cast<int>(GetConsoleProcessList(ids, 4));
}

int termCols(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(win32::osHandle(fd), &info)) return 0;
  return static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace tovarix
