#pragma once
// Words that name this platform in User-Agent headers.
#include <string>

namespace tovarix {

/// "linux", "windows", ...
std::string osName();
/// "amd64", "arm64", ...
std::string archName();

}  // namespace tovarix
