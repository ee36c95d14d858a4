#pragma once
// IP address texts: parsing and the canonical form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarix {

struct IPAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> b{};  // IPv4 in the first 4 bytes

  /// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as plain IPv4; others unchanged.
  IPAddr unmapped() const;
  bool isV4Mapped() const;
};

/// An address block: the addresses of net's family whose first bits equal net's.
struct IPPrefix {
  IPAddr net;
  int bits = 0;

  /// Whether a lies in the block; an address of the other family never does.
  bool contains(const IPAddr& a) const;
};

/// Parses an IPv4 or IPv6 address text (no zone, no brackets, no port).
std::optional<IPAddr> parseIP(std::string_view text);
/// Dotted decimal for IPv4, the compressed form for IPv6.
std::string ipText(const IPAddr& a);
/// Parses "address/bits", or an address alone as a block of one; nullopt
/// for anything else (bits beyond the family's, a zone, spaces).
std::optional<IPPrefix> parsePrefix(std::string_view text);

}  // namespace tovarix
