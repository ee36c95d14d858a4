#pragma once
// The options of one run, built by the command line and only read afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "transport/proto.h"

namespace tovarix {

struct runOpts {
  std::vector<std::string> resolvers;  // requested ids; empty = all
  std::vector<std::string> groups;     // empty = all
  std::vector<Proto> protos;           // in build order, duplicates kept
  bool v6 = false;
  std::int64_t rounds = 10;            // 2..100
  Nanos timeout = 2 * kSecond;         // >= 100 ms
  std::int64_t conc = 16;              // >= 1
  bool keepQueries = false;            // record every query (result.queries)
};

}  // namespace tovarix
