#pragma once
// A single environment lookup, for callers that need nothing more.
#include <string>
#include <string_view>

namespace tovarix {

/// The value of the environment variable `name`; empty when it is unset.
std::string envValue(std::string_view name);

}  // namespace tovarix
