#include "roster/system_resolvers.h"

#include <set>

#include "platform/dns_servers.h"
#include "platform/ip.h"
#include "roster/system_doh.h"
#include "roster/target.h"

namespace tovarix {
namespace {

constexpr std::size_t kMaxSystemResolvers = 2;

bool loopbackOrUnspecified(const IPAddr& a) {
  if (!a.v6) return a.b[0] == 127 || (a.b[0] == 0 && a.b[1] == 0 && a.b[2] == 0 && a.b[3] == 0);
  bool zero = true;
  for (int i = 0; i < 15; ++i) zero = zero && a.b[i] == 0;
  return zero && (a.b[15] == 0 || a.b[15] == 1);
}

// The system's DoH URL for r: the template's host is the TLS name, the
// server's own address the one to connect to, as the system does.
void addDoh(resolver& r, bool v6, const std::string& url) {
  if (url.empty()) return;
  endpoint e;
  e.URL = url;
  (v6 ? e.IPs6 : e.IPs) = v6 ? r.UDP6 : r.UDP;
  r.DoH = std::move(e);
}

}  // namespace

std::vector<resolver> systemResolversFrom(const list& l, bool v6, const std::vector<std::string>& servers,
                                          const dohSettings& doh) {
  std::set<std::string> listed;
  for (const auto& r : l.Resolvers) {
    listed.insert(r.UDP.begin(), r.UDP.end());
    listed.insert(r.UDP6.begin(), r.UDP6.end());
  }
  std::vector<resolver> out;
  for (const auto& s : servers) {
    auto parsed = parseIP(s);
    if (!parsed) continue;
    IPAddr a = parsed->unmapped();
    if (a.v6 != v6 || loopbackOrUnspecified(a)) continue;
    std::string text = ipText(a);
    if (listed.count(text)) continue;
    if (out.size() == kMaxSystemResolvers) break;
    resolver r;
    r.ID = std::string(kSystemGroup);
    r.Name = text;  // the reports word it in their language
    r.Group = std::string(kSystemGroup);
    (v6 ? r.UDP6 : r.UDP).push_back(text);
    out.push_back(std::move(r));
  }
  // Asked only for the servers chosen, so nothing else ever gets a DoH row.
  std::vector<std::string> chosen;
  for (const auto& r : out) chosen.push_back(v6 ? r.UDP6.front() : r.UDP.front());
  const auto urls = systemDohUrls(doh, chosen);
  for (std::size_t i = 0; i < out.size(); ++i) addDoh(out[i], v6, urls[i]);
  return out;
}

std::vector<resolver> systemResolvers(const list& l, bool v6) {
  return systemResolversFrom(l, v6, systemServers(), systemDohSettings());
}

}  // namespace tovarix
