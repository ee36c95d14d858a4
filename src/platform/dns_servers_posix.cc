#include <arpa/inet.h>

#include <fstream>
#include <sstream>

#include "core/build_settings.h"
#include "platform/dns_servers.h"

namespace tovarix {
namespace {

// "nameserver" lines of a resolv.conf-style file, in order.
std::vector<std::string> nameservers(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, addr;
    if (!(words >> key >> addr) || key != "nameserver") continue;
    if (auto pct = addr.find('%'); pct != std::string::npos) addr.resize(pct);
    in6_addr a6{};
    in_addr a4{};
    if (inet_pton(AF_INET, addr.c_str(), &a4) == 1) {
      out.push_back(addr);
    } else if (inet_pton(AF_INET6, addr.c_str(), &a6) == 1) {
      if (a6.s6_addr[0] == 0xfe && (a6.s6_addr[1] & 0xc0) == 0xc0) continue;  // fec0::/10
      out.push_back(addr);
    }
  }
  return out;
}

bool isLoopback(const std::string& addr) {
  in_addr a4{};
  if (inet_pton(AF_INET, addr.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, addr.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

}  // namespace

std::vector<std::string> systemServersFrom(const std::string& resolvConf, const std::string& stubUpstreamConf) {
  auto servers = nameservers(resolvConf);
  bool onlyStub = !servers.empty();
  for (const auto& s : servers) onlyStub = onlyStub && isLoopback(s);
  if (onlyStub && !stubUpstreamConf.empty()) {
    auto upstream = nameservers(stubUpstreamConf);
    if (!upstream.empty()) return upstream;
  }
  return servers;
}

std::vector<std::string> systemServers() {
  return systemServersFrom(std::string(resolvConfPath), std::string(resolvedConfPath));
}

}  // namespace tovarix
