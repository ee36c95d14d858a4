#pragma once
// The walk over the network adapters' DNS server lists, apart from the
// system call that fills them, so that it can be tested anywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip.h"

namespace tovarix {

/// One network adapter as the system describes it.
struct adapterInfo {
  std::uint32_t operStatus = 0;  // 1: up
  std::uint32_t ifType = 0;      // 24: software loopback
  /// Its DNS servers in the configured order; nullopt for an address of
  /// another family than IPv4 or IPv6. Zones are not kept.
  std::vector<std::optional<IPAddr>> dns;
};

/// The DNS server addresses of the adapters that are up and not the
/// software loopback, adapter by adapter; site-local IPv6 (fec0::/10) left out.
std::vector<std::string> adapterServers(const std::vector<adapterInfo>& adapters);

/// The adapter query's buffer dance: call(buffer, &size) first with 15000
/// bytes; after an overflow (111) again with the size it asked for; at most
/// three calls. The filled buffer, or nullopt after three overflows or any
/// other error.
std::optional<std::vector<std::uint8_t>> adapterQuery(
    const std::function<unsigned long(std::uint8_t*, unsigned long*)>& call);

}  // namespace tovarix
