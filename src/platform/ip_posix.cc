#include <arpa/inet.h>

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

std::optional<IPAddr> parseIP(std::string_view text) {
  std::string s(text);
  IPAddr a;
  if (inet_pton(AF_INET, s.c_str(), a.b.data()) == 1) return a;
  a.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), a.b.data()) == 1) return a;
  return std::nullopt;
}

std::string ipText(const IPAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.b.data(), buf, sizeof buf);
  return buf;
}

}  // namespace tovarix
