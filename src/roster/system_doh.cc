#include "roster/system_doh.h"

#include <optional>
#include <set>
#include <string_view>

#include "core/text.h"
#include "platform/ip.h"
#include "roster/target.h"
#include "transport/doh_request.h"

namespace tovarix {
namespace {

constexpr std::uint64_t kDohOn = kDohTemplateFromSystemList | kDohOwnTemplate;
// RFC 8484's template variable; a POST request expands it to nothing.
constexpr std::string_view kDnsVariable = "{?dns}";

// The canonical text of an address as the system may write it: with
// brackets, a zone or spaces around it.
std::optional<std::string> canonical(std::string_view text) {
  text = trimSpace(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  text = text.substr(0, text.find('%'));
  auto a = parseIP(text);
  if (!a) return std::nullopt;
  return ipText(a->unmapped());
}

// The URL a template gives for server addr, or nothing when it is unusable.
std::optional<std::string> usableUrl(std::string_view tmpl, const std::string& addr) {
  std::string url(trimSpace(tmpl));
  const std::size_t n = kDnsVariable.size();
  if (url.size() > n && std::string_view(url).substr(url.size() - n) == kDnsVariable) url.resize(url.size() - n);
  if (url.find_first_of("{}") != std::string::npos) return std::nullopt;
  if (!parseDohUrl(url)) return std::nullopt;
  const std::string host = urlHost(url);
  if (host.empty()) return std::nullopt;
  // The system refuses a template naming another server's address.
  if (auto ip = canonical(host); ip && *ip != addr) return std::nullopt;
  return url;
}

std::string urlFor(const dohSettings& s, const std::string& addr) {
  bool on = false;
  for (const auto& e : s.interfaces) {
    if (!(e.flags & kDohOn) || canonical(e.server) != addr) continue;
    on = true;
    if (auto url = usableUrl(e.tmpl, addr)) return *url;
  }
  if (!on) return "";
  for (const auto& w : s.wellKnown) {
    if (canonical(w.server) != addr) continue;
    if (auto url = usableUrl(w.tmpl, addr)) return *url;
  }
  return "";
}

}  // namespace

std::vector<std::string> systemDohUrls(const dohSettings& settings, const std::vector<std::string>& chosen) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& server : chosen) {
    auto addr = canonical(server);
    if (!addr || !seen.insert(*addr).second) {
      out.emplace_back();
      continue;
    }
    out.push_back(urlFor(settings, *addr));
  }
  return out;
}

}  // namespace tovarix
