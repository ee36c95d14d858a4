#include <io.h>

#include "platform/self_exe.h"
#include "platform/win32_util.h"

namespace tovarix {
namespace {

using win32::wide;

constexpr DWORD kMaxPath = 32768;  // the wide API's longest path

fileFailure osFailure(const char* op, const std::string& path, DWORD err) {
  bool denied = err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT;
  return fileFailure{std::string(op) + " " + path + ": " + win32::errorText(err), denied};
}

// GetFinalPathNameByHandle answers in the \\?\ form; callers expect the usual one.
std::wstring plainPath(std::wstring p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

}  // namespace

Result<std::string> selfExePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Err("GetModuleFileName: " + win32::errorText(GetLastError()));
    if (n < buf.size()) return win32::utf8(std::wstring_view(buf.data(), n));
    if (buf.size() >= kMaxPath) return Err("GetModuleFileName: path too long");
    buf.resize(buf.size() * 2);
  }
}

std::string resolveLinks(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring buf(kMaxPath, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), kMaxPath, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= kMaxPath) return path;
  buf.resize(n);
  return win32::utf8(plainPath(buf));
}

FileStep writeNewFile(const std::string& path, std::string_view bytes, unsigned) {
  const std::wstring w = wide(path);
  if (!DeleteFileW(w.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return osFailure("remove", path, GetLastError());
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osFailure("open", path, GetLastError());
  auto fail = [&](const char* op) {
    DWORD err = GetLastError();
    CloseHandle(h);
    DeleteFileW(w.c_str());
    return osFailure(op, path, err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) return fail("write");
    done += n;
  }
  // Flushed before it is renamed into place, so a crash cannot leave an
  // empty or half-written executable under the program's name.
  if (!FlushFileBuffers(h)) return fail("sync");
  if (!CloseHandle(h)) {
    DWORD err = GetLastError();
    DeleteFileW(w.c_str());
    return osFailure("close", path, err);
  }
  return std::nullopt;
}

// A running executable can be renamed but not overwritten or deleted, so the
// update moves it aside first; the move itself replaces an existing target.
FileStep renamePath(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return osFailure("rename", from + " " + to, GetLastError());
  return std::nullopt;
}

void removePath(const std::string& path) { DeleteFileW(wide(path).c_str()); }

bool pathExists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::optional<char> readOneByte(int fd) {
  HANDLE h = win32::osHandle(fd);
  char c = 0;
  if (win32::isConsole(h)) {
    auto n = win32::readConsole(h, &c, 1);
    if (n && *n == 1) return c;
    return std::nullopt;
  }
  DWORD n = 0;
  if (ReadFile(h, &c, 1, &n, nullptr) && n == 1) return c;
  return std::nullopt;
}

}  // namespace tovarix
