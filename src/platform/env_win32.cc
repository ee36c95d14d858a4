#include "platform/env.h"
#include "platform/environ.h"
#include "platform/win32_util.h"

#include <shlobj.h>

#include <cwchar>
#include <filesystem>

namespace tovarix {
namespace {

using win32::utf8;
using win32::wide;

Error osError(const char* op, const std::string& path, DWORD err) {
  return Err(std::string(op) + " " + path + ": " + win32::errorText(err));
}

bool isDir(const std::wstring& p) {
  DWORD attr = GetFileAttributesW(p.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The variable names the folder (and lets tests move it); the shell is
// asked when it is missing or not absolute.
std::string knownFolder(const char* var, REFKNOWNFOLDERID id) {
  if (std::string env = envValue(var); std::filesystem::path(win32::wide(env)).is_absolute()) return env;
  wchar_t* path = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) out = utf8(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::string getEnv(const std::string& name) { return envValue(name); }

std::vector<std::string> uiLangs() {
  ULONG count = 0, size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  // A list of NUL-terminated names, ended by an empty one.
  std::vector<std::string> out;
  for (const wchar_t* p = names.c_str(); *p; p += std::wcslen(p) + 1) out.push_back(utf8(p));
  return out;
}

// The roaming folder: settings follow the user to other machines.
std::string userConfigDir() { return knownFolder("APPDATA", FOLDERID_RoamingAppData); }

// The local folder: measurements belong to this machine's networks.
std::string userStateDir() { return knownFolder("LOCALAPPDATA", FOLDERID_LocalAppData); }

Status makeDirs(const std::string& dir, unsigned) {
  if (dir.empty()) return Err("mkdir: empty path");
  // Create each prefix in turn; the drive ("C:") and existing folders are passed over.
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = dir.find_first_of("/\\", pos + 1);
    std::string prefix = dir.substr(0, pos);
    if (prefix.empty() || isSeparator(prefix.back()) || prefix.back() == ':') continue;
    std::wstring w = wide(prefix);
    if (CreateDirectoryW(w.c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    if ((err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) && isDir(w)) continue;
    return osError("mkdir", prefix, err);
  }
  return {};
}

Status writeFileBytes(const std::string& path, std::string_view bytes, unsigned) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return osError("write", path, err);
    }
    bytes.remove_prefix(n);
  }
  if (!CloseHandle(h)) return osError("close", path, GetLastError());
  return {};
}

}  // namespace tovarix
