#pragma once
// Reading from a descriptor the caller does not own (standard input).
#include <cstddef>

#include "core/result.h"

namespace tovarix {

/// Reads up to n bytes from fd, blocking until some arrive; 0 means the end
/// of input. Errors carry the OS text.
Result<std::size_t> readFd(int fd, char* buf, std::size_t n);

}  // namespace tovarix
