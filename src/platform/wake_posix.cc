#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/unique_fd.h"
#include "platform/wake.h"

namespace tovarix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSignal::fire() const {
  std::uint64_t one = 1;
  // The counter only has to become non-zero; nobody reads it back.
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void WakeSignal::drain() const {
  std::uint64_t count;
  while (::read(fd_.get(), &count, sizeof count) > 0) {
  }
}

}  // namespace tovarix
