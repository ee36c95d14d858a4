#pragma once
// Which answer addresses the edge check may connect to: a resolver must not
// be able to make the program probe the user's own network.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/ip.h"

namespace tovarix {

/// What the edge check does with an answer's address.
enum class edgeAddrUse : std::uint8_t {
  connect,    // public, or in a block the build allows
  blocked,    // 0.0.0.0 or ::, how filtering resolvers answer blocked names
  notPublic,  // never connected to: loopback, private, shared, link-local, multicast, reserved
};

/// The use of a (IPv4-mapped forms count as IPv4). allowed are blocks the
/// build also allows; 0.0.0.0 and :: stay blocked even there.
edgeAddrUse edgeAddrUseOf(const IPAddr& a, const std::vector<IPPrefix>& allowed);

/// The blocks of a comma-separated list ("127.0.9.0/24, ::1"); an empty text
/// gives none. The error names the first entry that is no block.
Result<std::vector<IPPrefix>> parsePrefixes(std::string_view text);

/// The blocks of the build's edgeAllow setting; none when it does not parse.
const std::vector<IPPrefix>& edgeAllowed();

}  // namespace tovarix
