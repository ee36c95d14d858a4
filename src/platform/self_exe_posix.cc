#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/self_exe.h"
#include "platform/unique_fd.h"

namespace tovarix {
namespace {

constexpr const char* kSelfLink = "/proc/self/exe";

fileFailure osFailure(const char* op, const std::string& path, int err) {
  // EROFS counts too: the remedy (another install place, or sudo after a
  // remount) is the same as for a folder we may not write.
  bool denied = err == EACCES || err == EPERM || err == EROFS;
  return fileFailure{std::string(op) + " " + path + ": " + std::strerror(err), denied};
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct FreeDeleter {
  void operator()(char* p) const { ::free(p); }
};

}  // namespace

Result<std::string> selfExePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(kSelfLink, buf.data(), buf.size());
  if (n < 0) return Err(std::string("readlink ") + kSelfLink + ": " + std::strerror(errno));
  if (static_cast<std::size_t>(n) >= buf.size()) return Err(std::string("readlink ") + kSelfLink + ": path too long");
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string resolveLinks(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : path;
}

FileStep writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osFailure("remove", path, errno);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return osFailure("open", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::unlink(path.c_str());
      return osFailure("write", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before it is renamed into place, so a crash cannot leave an
  // empty or half-written executable under the program's name.
  if (::fsync(fd.get()) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return osFailure("sync", path, err);
  }
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return osFailure("close", path, err);
  }
  return std::nullopt;
}

FileStep renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return osFailure("rename", from + " " + to, errno);
  // Best effort: the rename itself has happened either way.
  UniqueFd dir(::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return std::nullopt;
}

void removePath(const std::string& path) { ::unlink(path.c_str()); }

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<char> readOneByte(int fd) {
  char c = 0;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace tovarix
