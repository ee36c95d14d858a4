#pragma once
// Reading a whole (small) file into memory.
#include <cstddef>
#include <string>

#include "core/result.h"

namespace tovarix {

/// The whole content of the file at path. Errors carry the OS text in the
/// form "open PATH: No such file or directory" or "read PATH: ...". A file
/// longer than cap bytes is refused rather than read, so a huge or endless
/// file (a device, a pipe) cannot exhaust memory or hang the reader.
Result<std::string> readFile(const std::string& path, std::size_t cap);

}  // namespace tovarix
