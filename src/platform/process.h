#pragma once
// What the process needs from the OS before anything else runs.
#include <string>
#include <vector>

namespace tovarix {

/// The command-line arguments after the program's name, as UTF-8.
std::vector<std::string> programArgs(int argc, char** argv);

}  // namespace tovarix
