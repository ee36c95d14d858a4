#include "platform/sysinfo.h"

namespace tovarix {

std::string osName() { return "windows"; }

std::string archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "386";
#endif
}

}  // namespace tovarix
