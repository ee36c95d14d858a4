#pragma once
// A run with every field set to something other than its default, and a
// comparison that names the first field that differs.
#include <memory>
#include <string>
#include <vector>

#include "bench/result.h"
#include "roster/list.h"

namespace tovarix::testing {

/// The resolvers a sample result points to.
struct sampleRun {
  std::vector<std::unique_ptr<resolver>> resolvers;
  result res;
};

/// Two resolvers over several protocols (one target down, one with edge
/// hops), an origin, busyness and popular names; seed varies the samples.
sampleRun makeSampleRun(int seed = 0);

/// Every field of a and b that reports read, compared with EXPECT_*:
/// targets in order with their resolvers' fields and endpoints, and the
/// run's own. busy.waits compare as sorted lists (they come in no order).
void expectSameResult(const result& a, const result& b);

}  // namespace tovarix::testing
