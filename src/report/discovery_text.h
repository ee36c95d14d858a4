#pragma once
// What the reports say about a discovery: its summary lines and the words
// for why candidates left.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/discover.h"
#include "report/summary.h"

namespace tovarix {

/// n with the reader's thousands separator ("4,849").
std::string groupDigits(std::int64_t n);

/// The reader's word for an exclusion reason ("no answer").
std::string exclusionWord(exclusion e);

/// How many candidates ended at stage s.
std::int64_t countAt(const discovery& d, stage s);

/// The discovery's summary lines: what was found out of how many in how
/// long, whether the finalists are separated, and why the rest left.
std::vector<summaryLine> discoverySummary(const discovery& d, std::int64_t top);

}  // namespace tovarix
