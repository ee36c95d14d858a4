#pragma once
// The usage text of the command line.
#include <string>

namespace tovarix {

/// The 37-line usage text, each line ending with a line feed.
std::string usageText();

}  // namespace tovarix
