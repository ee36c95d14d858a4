#include "platform/process.h"

namespace tovarix {

// The arguments arrive as the bytes the caller gave; UTF-8 by convention.
std::vector<std::string> programArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

}  // namespace tovarix
