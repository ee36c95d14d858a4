/*
 * Rejects an address that falls in a fixed table of excluded prefixes for its family; text is
 * parsed first, then judged alike.
 */
#include "bench/real_addr.h"

#include <span>

namespace tovarix {
namespace {

constexpr IPPrefix v4(std::uint8_t a, std::uint8_t b, int bits) { return {{false, {a, b}}, bits}; }

// "This network" and class E (broadcast included) are no host's either.
constexpr IPPrefix kBad4[] = {
    v4(10, 0, 8),   v4(172, 16, 12), v4(192, 168, 16), v4(127, 0, 8),   v4(0, 0, 8),
    v4(169, 254, 16), v4(224, 0, 4), v4(198, 18, 15),  v4(100, 64, 10), v4(240, 0, 4),
};
constexpr IPPrefix kBad6[] = {
    {{true, {0xfc}}, 7},
    {{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 128},
    {{true, {0}}, 128},
    {{true, {0xfe, 0x80}}, 10},
    {{true, {0xff}}, 8},
};

}  // namespace

bool realAddr(const IPAddr& addr) {
  const IPAddr a = addr.unmapped();
  for (const auto& r : a.v6 ? std::span<const IPPrefix>(kBad6) : std::span<const IPPrefix>(kBad4))
    if (r.contains(a)) return false;
  return true;
}

bool realAddr(std::string_view addr) {
  auto parsed = parseIP(addr);
  return parsed && realAddr(*parsed);
}

}  // namespace tovarix
