#pragma once
// The DNS servers this machine is configured to use.
#include <string>
#include <vector>

namespace tovarix {

/// Configured DNS server addresses in order, zones dropped, site-local IPv6
/// (fec0::/10) left out; empty when the system cannot tell. When the
/// configuration names only a local stub (systemd-resolved), the stub's own
/// upstream servers are given instead, since those are what answer.
std::vector<std::string> systemServers();

/// The same, read from resolver configuration files (tests pass their own).
std::vector<std::string> systemServersFrom(const std::string& resolvConf, const std::string& stubUpstreamConf);

}  // namespace tovarix
