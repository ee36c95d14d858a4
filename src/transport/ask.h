#pragma once
// One timed DNS question to a target.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "roster/target.h"

namespace tovarix {

/// The outcome of one question. err is set when no usable reply arrived;
/// rtt is the exchange's round trip, kept even when the reply did not pass
/// parseReply, and 0 when the exchange itself failed.
struct answer {
  std::uint16_t rcode = 0;
  bool ad = false;
  std::vector<std::string> addrs;
  std::vector<std::string> texts;
  Nanos rtt = 0;
  Nanos wait = -1;  // how long the reply waited to be read; -1 without a kernel stamp
  std::optional<Error> err;

  bool ok() const { return !err.has_value(); }
};

/// Asks name/type through t's client under a deadline of timeout from now.
/// Reads only t.proto and t.c (which must be set); writes nothing into t.
answer ask(const target& t, const Context& ctx, std::string_view name, std::uint16_t type, Nanos timeout);

}  // namespace tovarix
