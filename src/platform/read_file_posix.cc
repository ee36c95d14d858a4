#include "platform/read_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tovarix {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;

Error osError(const char* op, const std::string& path, int err) {
  return Err(std::string(op) + " " + path + ": " + std::strerror(err));
}
}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t cap) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return osError("open", path, errno);
  UniqueFd fd(raw);

  std::string out;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", path, errno);
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      return Err("read " + path + ": file too large (over " + std::to_string(cap) + " bytes)");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace tovarix
