#pragma once
// The system's own encrypted-DNS settings for its configured DNS servers, as
// plain data: what the system says, not yet what the program makes of it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarix {

/// One DNS server's DNS-over-HTTPS setting on one network interface.
struct serverDoh {
  std::string server;       // the server's address as the system wrote it
  std::string tmpl;         // its URI template; empty when none is set
  std::uint64_t flags = 0;  // the system's flag bits, unread here
};

/// A template the system keeps for a well-known server address.
struct wellKnownDoh {
  std::string server;
  std::string tmpl;
};

/// Everything the system says about DoH for its DNS servers.
struct dohSettings {
  std::vector<serverDoh> interfaces;  // interface by interface, server by server
  std::vector<wellKnownDoh> wellKnown;
};

/// One DoH property as an interface query gives it: its server by position
/// in the interface's server list.
struct indexedDoh {
  std::uint32_t index = 0;
  std::string tmpl;
  std::uint64_t flags = 0;
};

/// The properties joined to their servers in an interface's server list
/// (addresses separated by commas, spaces or semicolons); a property whose
/// index names no server is dropped.
std::vector<serverDoh> interfaceDoh(std::string_view nameServers, const std::vector<indexedDoh>& props);

/// The system's DoH settings; empty where it has none or cannot tell (every
/// POSIX system, Windows before 10 2004, wine).
dohSettings systemDohSettings();

}  // namespace tovarix
