#pragma once
#include <string_view>

namespace tovarix {

/// Whether an address text can be a host's real public address: false for
/// invalid, private, loopback, unspecified, link-local, multicast addresses and
/// (IPv4 only) the benchmarking and shared address ranges.
bool realAddr(std::string_view addr);

}  // namespace tovarix
