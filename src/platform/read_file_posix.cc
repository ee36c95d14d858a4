#include "platform/read_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tovarix {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;

Error osError(const char* op, const std::string& path, int err) {
  return Err(std::string(op) + " " + path + ": " + std::strerror(err));
}

Error tooLarge(const std::string& path, std::size_t cap) {
  return Err("read " + path + ": file too large (over " + std::to_string(cap) + " bytes)");
}
}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t cap) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return osError("open", path, errno);
  UniqueFd fd(raw);
  // A regular file's size is known up front; devices and pipes are read until the cap.
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > cap) {
    return tooLarge(path, cap);
  }

  std::string out;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", path, errno);
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      return tooLarge(path, cap);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace tovarix
