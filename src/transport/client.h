#pragma once
// The interface every protocol client offers. A client owns its connection and
// nothing else; it serialises its own use.
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"

namespace tovarix {

using Bytes = std::vector<std::uint8_t>;

/// A reply and the round trip measured at the wire.
struct Exchanged {
  Bytes reply;
  Nanos rtt = 0;
};

class client {
 public:
  virtual ~client() = default;
  /// Releases the connection; the client can still be used afterwards.
  virtual void close() = 0;
  /// Makes ahead everything local the next connect needs (handles, TLS
  /// state), so that connect times only the network's work. Optional: connect
  /// makes whatever is missing itself, and reports any failure here again.
  virtual Status prepare() { return {}; }
  /// Sets up a fresh connection; returns its set-up time (0 for UDP).
  virtual Result<Nanos> connect(const Context& ctx) = 0;
  /// Sends one query, returns the matching reply and its round-trip time.
  virtual Result<Exchanged> exchange(const Context& ctx, const Bytes& query) = 0;
};

}  // namespace tovarix
