#include "roster/targets.h"

#include <algorithm>
#include <set>

#include "core/text.h"

namespace tovarix {
namespace {

std::string firstOf(const std::vector<std::string>& v) { return v.empty() ? "" : v.front(); }

// A list address may carry its own port ("ip:port", "[ip6]:port"), as a
// discovered resolver's does; a bare IPv6 address has no brackets and no port.
void splitAddrPort(destination& d) {
  std::string_view host, port;
  if (!detail::splitHostPort(d.ip, host, port) || host.empty() || port.empty()) return;
  d.ownPort = std::string(port);
  d.ip = std::string(host);
}

void addTargets(std::vector<std::unique_ptr<target>>& out, const resolver& r, const runOpts& opts) {
  for (const Proto proto : opts.protos) {
    // DoH3 is the DoH endpoint over HTTP/3, offered only where the list says so.
    if (proto == Proto::doh3 && !(r.DoH && r.DoH->H3)) continue;
    auto t = std::make_unique<target>();
    t->r = &r;
    t->proto = proto;
    const endpointSlot* ep = nullptr;
    if (overHttps(proto)) ep = &r.DoH;
    else if (proto == Proto::dot) ep = &r.DoT;
    else if (proto == Proto::doq) ep = &r.DoQ;
    if (ep) {
      if (!*ep) continue;
      const endpoint& e = **ep;
      if (overHttps(proto)) {
        t->url = e.URL;
        t->host = urlHost(e.URL);
      } else {
        t->host = e.Host;
      }
      t->ip = firstOf(opts.v6 ? e.IPs6 : e.IPs);
    } else {
      t->ip = firstOf(opts.v6 ? r.UDP6 : r.UDP);
    }
    splitAddrPort(*t);
    if (t->ip.empty() && t->host.empty()) continue;
    out.push_back(std::move(t));
  }
}

}  // namespace

std::vector<std::unique_ptr<target>> buildTargets(const list& l, const std::vector<resolver>& system,
                                                  const runOpts& opts) {
  std::set<std::string> ids;
  for (const auto& id : opts.resolvers) ids.insert(lowerASCII(id));
  std::vector<std::unique_ptr<target>> out;
  for (const auto& r : system) addTargets(out, r, opts);
  for (const auto& r : l.Resolvers) {
    if (!ids.empty() && !ids.count(r.ID)) continue;
    if (!opts.groups.empty() && std::find(opts.groups.begin(), opts.groups.end(), r.Group) == opts.groups.end())
      continue;
    addTargets(out, r, opts);
  }
  return out;
}

}  // namespace tovarix
