#include "history/network_key.h"

#include <algorithm>

#include "core/text.h"

namespace tovarix {

namespace {

// Lower case, single spaces, no spaces at either end.
std::string folded(std::string_view s) {
  std::string out;
  for (const auto& word : splitText(lowerASCII(s), " ")) {
    const auto w = trimSpace(word);
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The non-empty parts joined by sep.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::vector<std::string> kept;
  for (const auto& p : parts)
    if (!p.empty()) kept.push_back(p);
  return joinText(kept, sep);
}

networkKey ofOrigin(const Origin& o) {
  const std::string place = joined({folded(o.City), folded(o.Country)}, " ");
  const std::string who = o.ASN > 0 ? "as" + std::to_string(o.ASN) : "org " + folded(o.Org);
  const std::string as = o.ASN > 0 ? "AS" + std::to_string(o.ASN) : "";
  return {joined({who, place}, " "),
          joined({joined({as, std::string(trimSpace(o.Org))}, " "), std::string(trimSpace(o.City)),
                  std::string(trimSpace(o.Country))},
                 ", ")};
}

}  // namespace

networkKey networkOf(const Origin* from, const std::vector<std::string>& ownServers) {
  if (from && (from->ASN > 0 || !folded(from->Org).empty())) return ofOrigin(*from);
  std::vector<std::string> servers;
  for (const auto& s : ownServers)
    if (auto f = folded(s); !f.empty()) servers.push_back(f);
  std::sort(servers.begin(), servers.end());
  servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
  if (!servers.empty()) return {"dns " + joinText(servers, " "), "DNS " + joinText(servers, ", ")};
  if (from && !folded(from->Country).empty())
    return {"country " + folded(from->Country), std::string(trimSpace(from->Country))};
  return {"unknown", "unknown network"};
}

}  // namespace tovarix
