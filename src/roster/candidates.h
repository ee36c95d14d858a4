#pragma once
// Reading the candidates of a discovery run from a source's bytes: address
// lines, a CSV with an ip_address column, DNS stamps (one a line or in
// Markdown), or a list document of the program's own format.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "roster/list.h"

namespace tovarix {

/// A source larger than this is refused, not cut.
constexpr std::size_t kMaxSourceBytes = std::size_t{16} << 20;
/// A source with more candidates (of the chosen family) is refused, not cut.
constexpr std::int64_t kMaxCandidates = 100000;
/// How many bad line numbers a candidateSet keeps.
constexpr std::size_t kShownBadLines = 5;

struct candidateSet {
  std::vector<resolver> resolvers;  // group "discovered", ids unique, in source order
  std::int64_t unsupported = 0;     // DNSCrypt, relays, ODoH and stamps with no usable form
  std::int64_t badLines = 0;        // lines that looked like a candidate but were not
  std::vector<std::int64_t> badLineNumbers;  // the first kShownBadLines of them, 1-based
  std::int64_t duplicates = 0;
  std::int64_t otherFamily = 0;     // candidates of the family not chosen
};

/// The candidates of bytes for an IPv4 (v6 false) or IPv6 run; the form is
/// recognised from the content. Errors: an empty or too large source, more
/// than kMaxCandidates, no candidate of the chosen family, a list document
/// that does not decode.
Result<candidateSet> readCandidates(std::string_view bytes, bool v6);

}  // namespace tovarix
