#include "bench/real_addr.h"

#include <cstdint>

#include "platform/ip.h"

namespace tovarix {
namespace {

struct Range {
  std::uint8_t net[16];
  int bits;
};

bool inRange(const IPAddr& a, const Range& r) {
  int bits = r.bits;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const int n = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - n));
    if ((a.b[i] & mask) != (r.net[i] & mask)) return false;
  }
  return true;
}

constexpr Range kBad4[] = {
    {{10}, 8},       {{172, 16}, 12}, {{192, 168}, 16}, {{127}, 8},       {{0, 0, 0, 0}, 32},
    {{169, 254}, 16}, {{224}, 4},      {{198, 18}, 15},  {{100, 64}, 10},
};
constexpr Range kBad6[] = {
    {{0xfc}, 7}, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128}, {{0}, 128}, {{0xfe, 0x80}, 10}, {{0xff}, 8},
};

}  // namespace

bool realAddr(std::string_view addr) {
  auto parsed = parseIP(addr);
  if (!parsed) return false;
  const IPAddr a = parsed->unmapped();
  if (!a.v6) {
    for (const auto& r : kBad4)
      if (inRange(a, r)) return false;
    return true;
  }
  for (const auto& r : kBad6)
    if (inRange(a, r)) return false;
  return true;
}

}  // namespace tovarix
