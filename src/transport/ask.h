#pragma once
// One timed DNS question through a client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "transport/client.h"
#include "transport/proto.h"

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

/// What is asked: a name and a record type.
struct question {
  std::string_view name;
  std::uint16_t type = 0;
};

/// Asks q through c (null: "no client") under a deadline of timeout from
/// now. proto is the client's protocol: DoQ's queries carry ID 0.
answer ask(client* c, Proto proto, const Context& ctx, const question& q, Nanos timeout);

}  // namespace tovarix
