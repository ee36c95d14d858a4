#include "platform/win32_util.h"

#include <io.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace tovarix::win32 {

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string errorText(DWORD code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::wstring w = n && msg ? std::wstring(msg, n) : L"error " + std::to_wstring(code);
  if (msg) LocalFree(msg);
  while (!w.empty() && (std::iswspace(w.back()) || w.back() == L'.')) w.pop_back();
  return utf8(w);
}

HANDLE osHandle(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

namespace {
constexpr DWORD kConsoleChunk = 256;
constexpr wchar_t kCtrlZ = 0x1a;
}  // namespace

std::optional<std::size_t> readConsole(HANDLE h, char* buf, std::size_t n) {
  static std::mutex mu;
  static std::string pending;  // UTF-8 typed but not yet taken
  std::lock_guard lock(mu);
  while (pending.empty()) {
    wchar_t w[kConsoleChunk];
    DWORD got = 0;
    if (!ReadConsoleW(h, w, kConsoleChunk, &got, nullptr)) return std::nullopt;
    if (got == 0) return 0;
    std::wstring_view typed(w, got);
    // Ctrl-Z at the start of a line is the console's end of input.
    if (typed.front() == kCtrlZ) return 0;
    // The console ends lines with CR LF; the readers expect LF alone.
    std::wstring lf;
    for (wchar_t c : typed)
      if (c != L'\r') lf.push_back(c);
    pending = utf8(lf);
  }
  std::size_t k = std::min(n, pending.size());
  std::copy_n(pending.data(), k, buf);
  pending.erase(0, k);
  return k;
}

}  // namespace tovarix::win32
