#pragma once
// The machine's own DNS servers as pseudo-resolvers of the group "system".
#include <string>
#include <vector>

#include "platform/dns_doh.h"
#include "roster/list.h"

namespace tovarix {

/// At most two system resolvers for the run's family, leaving out loopback,
/// unspecified addresses and addresses the list already measures. Each is
/// named by its address; the reports word that in their language. Where the
/// system speaks DNS over HTTPS to a server, that resolver also has a DoH
/// endpoint: the system's URL, reached at the server's own address.
std::vector<resolver> systemResolvers(const list& l, bool v6);

/// The same over a given server list and DoH settings (systemServers() and
/// systemDohSettings() in the program).
std::vector<resolver> systemResolversFrom(const list& l, bool v6, const std::vector<std::string>& servers,
                                          const dohSettings& doh = {});

}  // namespace tovarix
