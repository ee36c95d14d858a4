#include <cerrno>
#include <unistd.h>

#include "core/writer.h"

namespace tovarix {

void FdWriter::write(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd_, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tovarix
