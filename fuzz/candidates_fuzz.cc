// Feeds arbitrary bytes to the candidate reader for both families: it must
// return a set or an error, never crash, hang or read out of bounds, and a
// set keeps its promises (ids unique, at most kShownBadLines line numbers).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "core/text.h"
#include "roster/candidates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool v6 : {false, true}) {
    auto got = tovarix::readCandidates(bytes, v6);
    if (!got) continue;
    if (got->resolvers.empty() || got->badLineNumbers.size() > tovarix::kShownBadLines) __builtin_trap();
    if (static_cast<std::int64_t>(got->resolvers.size()) > tovarix::kMaxCandidates) __builtin_trap();
    std::set<std::string> ids;
    for (const auto& r : got->resolvers) {
      if (r.ID.empty() || !ids.insert(tovarix::lowerASCII(r.ID)).second) __builtin_trap();
      if (r.Group != "discovered") __builtin_trap();
    }
  }
  return 0;
}
