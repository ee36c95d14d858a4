#pragma once
// Reading from a descriptor the caller does not own (standard input).
#include <cstddef>

#include "core/result.h"

namespace tovarix {

/// Reads up to n bytes from fd, blocking until some arrive; 0 means the end
/// of input. Errors carry the OS text. There is no deadline on purpose: the
/// menu waits for a person, and Ctrl-C ends the program while it waits.
Result<std::size_t> readFd(int fd, char* buf, std::size_t n);

}  // namespace tovarix
