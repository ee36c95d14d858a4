#include <cstdlib>

#include "platform/environ.h"

namespace tovarix {

std::string envValue(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace tovarix
