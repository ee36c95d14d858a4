#include <charconv>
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

bool IPPrefix::contains(const IPAddr& a) const {
  if (a.v6 != net.v6) return false;
  int left = bits;
  for (std::size_t i = 0; left > 0; ++i, left -= 8) {
    const int n = left >= 8 ? 8 : left;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - n));
    if ((a.b[i] & mask) != (net.b[i] & mask)) return false;
  }
  return true;
}

std::optional<IPPrefix> parsePrefix(std::string_view text) {
  const auto slash = text.find('/');
  auto addr = parseIP(text.substr(0, slash));
  if (!addr) return std::nullopt;
  const int most = addr->v6 ? 128 : 32;
  if (slash == std::string_view::npos) return IPPrefix{*addr, most};
  const std::string_view digits = text.substr(slash + 1);
  int bits = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || bits < 0 || bits > most)
    return std::nullopt;
  return IPPrefix{*addr, bits};
}

}  // namespace tovarix
