#pragma once
#include <string_view>

#include "platform/ip.h"

namespace tovarix {

/// Whether an address text can be a host's real public address: false for
/// invalid, private, loopback, unspecified, link-local, multicast, reserved
/// addresses and (IPv4 only) the benchmarking and shared address ranges.
bool realAddr(std::string_view addr);
/// The same for a parsed address; IPv4-mapped forms count as IPv4.
bool realAddr(const IPAddr& addr);

}  // namespace tovarix
