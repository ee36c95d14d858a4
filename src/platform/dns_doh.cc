#include "platform/dns_doh.h"

#include <algorithm>

namespace tovarix {
namespace {

constexpr std::string_view kServerSeparators = ", ;\t";

std::vector<std::string> splitServers(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = std::min(text.find_first_of(kServerSeparators), text.size());
    if (end > 0) out.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

}  // namespace

std::vector<serverDoh> interfaceDoh(std::string_view nameServers, const std::vector<indexedDoh>& props) {
  const auto servers = splitServers(nameServers);
  std::vector<serverDoh> out;
  for (const auto& p : props)
    if (p.index < servers.size()) out.push_back({servers[p.index], p.tmpl, p.flags});
  return out;
}

}  // namespace tovarix
