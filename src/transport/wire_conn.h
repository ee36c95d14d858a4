#pragma once
// A TCP or TLS connection that knows when its bytes crossed the wire: a
// write keeps the moment just before its send call, a read the arrival stamp
// of what it returned. DoT and DoH run on these, so that their clocks count
// the network's work only.
#include <string>

#include "core/clock.h"
#include "transport/framing.h"

namespace tovarix {

/// A connected TCP or TLS stream (streamIO) with the times of its last
/// write and read.
class wireConn : public streamIO {
 public:
  /// The moment just before the last write's first send call; -1 before any.
  virtual Nanos lastSent() const = 0;
  /// When the bytes that the last read returned arrived (kernel stamp, else
  /// the moment of the read); -1 before any read.
  virtual Nanos lastArrival() const = 0;
  /// How long those bytes waited to be read; -1 without a kernel stamp.
  virtual Nanos lastWait() const = 0;
  /// The application protocol the server chose by ALPN; empty for none and
  /// for plain TCP.
  virtual std::string alpn() const = 0;
};

}  // namespace tovarix
