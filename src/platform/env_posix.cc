#include "platform/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tovarix {
namespace {


Error osError(const char* op, const std::string& path, int err) {
  return Err(std::string(op) + " " + path + ": " + std::strerror(err));
}

bool isAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

// GNU gettext's LANGUAGE is the one place Linux keeps an ordered list of
// preferred languages; its entries look like de_DE or pt_BR.
std::vector<std::string> uiLangs() {
  std::vector<std::string> out;
  std::string list = getEnv("LANGUAGE");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string tag = list.substr(start, end - start);
    for (char& c : tag)
      if (c == '_') c = '-';
    if (!tag.empty()) out.push_back(std::move(tag));
    start = end + 1;
  }
  return out;
}

namespace {

// The variable's folder, else the one under home. Relative values are
// ignored, as the XDG rules ask: they would make the files depend on the
// working folder.
std::string xdgDir(const char* var, const char* underHome) {
  std::string xdg = getEnv(var);
  if (isAbsolute(xdg)) return xdg;
  std::string home = getEnv("HOME");
  if (isAbsolute(home)) return home + underHome;
  return {};
}

}  // namespace

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", "/.config"); }

std::string userStateDir() { return xdgDir("XDG_STATE_HOME", "/.local/state"); }

Status makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return Err("mkdir: empty path");
  // Create each prefix in turn; existing folders along the way are fine.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    std::string prefix = dir.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    if (err == EEXIST && isDir(prefix)) continue;
    return osError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

Status writeFileBytes(const std::string& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) return osError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0) return osError("close", path, errno);
  return {};
}


}  // namespace tovarix
