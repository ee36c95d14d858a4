#include <cstring>

#include "platform/ip.h"

namespace tovarix {

bool IPAddr::isV4Mapped() const {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return v6 && std::memcmp(b.data(), kPrefix, sizeof kPrefix) == 0;
}

IPAddr IPAddr::unmapped() const {
  if (!isV4Mapped()) return *this;
  IPAddr a;
  std::memcpy(a.b.data(), b.data() + 12, 4);
  return a;
}

}  // namespace tovarix
