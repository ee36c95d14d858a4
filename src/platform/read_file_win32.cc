#include "platform/read_file.h"
#include "platform/win32_util.h"

#include <cstdint>

namespace tovarix {

namespace {
constexpr DWORD kReadChunk = 64 * 1024;

Error osError(const char* op, const std::string& path, DWORD err) {
  return Err(std::string(op) + " " + path + ": " + win32::errorText(err));
}

Error tooLarge(const std::string& path, std::size_t cap) {
  return Err("read " + path + ": file too large (over " + std::to_string(cap) + " bytes)");
}

struct handleCloser {
  HANDLE h;
  ~handleCloser() { CloseHandle(h); }
};
}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t cap) {
  HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  handleCloser closer{h};
  // A disk file's size is known up front; devices and pipes are read until the cap.
  LARGE_INTEGER size;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
      static_cast<std::uint64_t>(size.QuadPart) > cap)
    return tooLarge(path, cap);

  std::string out;
  std::string buf(kReadChunk, '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf.data(), kReadChunk, &n, nullptr)) {
      if (DWORD err = GetLastError(); err != ERROR_BROKEN_PIPE) return osError("read", path, err);
    }
    if (n == 0) return out;
    if (out.size() + n > cap) return tooLarge(path, cap);
    out.append(buf.data(), n);
  }
}

}  // namespace tovarix
