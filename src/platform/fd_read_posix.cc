#include "platform/fd_read.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tovarix {

Result<std::size_t> readFd(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    return Err(std::string("read: ") + std::strerror(errno));
  }
}

}  // namespace tovarix
