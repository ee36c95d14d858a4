/*
 * Sorts an answer's address by whether the edge check may connect to it, and reads the block list
 * that widens this. Callers pass edgeAllowed's blocks to edgeAddrUseOf.
 */
#include "bench/edge_addr.h"

#include <algorithm>

#include "bench/real_addr.h"
#include "core/build_settings.h"
#include "core/text.h"

namespace tovarix {
namespace {

bool unspecified(const IPAddr& a) {
  const std::size_t n = a.v6 ? 16 : 4;
  return std::all_of(a.b.begin(), a.b.begin() + static_cast<std::ptrdiff_t>(n), [](std::uint8_t x) { return x == 0; });
}

}  // namespace

edgeAddrUse edgeAddrUseOf(const IPAddr& a, const std::vector<IPPrefix>& allowed) {
  const IPAddr u = a.unmapped();
  if (unspecified(u)) return edgeAddrUse::blocked;
  for (const auto& p : allowed)
    if (p.contains(u)) return edgeAddrUse::connect;
  return realAddr(u) ? edgeAddrUse::connect : edgeAddrUse::notPublic;
}

Result<std::vector<IPPrefix>> parsePrefixes(std::string_view text) {
  std::vector<IPPrefix> out;
  if (trimSpace(text).empty()) return out;
  for (const auto& part : splitText(text, ",")) {
    auto p = parsePrefix(trimSpace(part));
    if (!p) return Err("not an address block: " + quoteText(trimSpace(part)));
    out.push_back(*p);
  }
  return out;
}

const std::vector<IPPrefix>& edgeAllowed() {
  // Parsed once, on first use; one bad entry discards the good ones too.
  static const std::vector<IPPrefix> blocks = [] {
    auto p = parsePrefixes(edgeAllow);
    return p ? std::move(*p) : std::vector<IPPrefix>{};
  }();
  return blocks;
}

}  // namespace tovarix
