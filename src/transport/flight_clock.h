#pragma once
// The network's part of a handshake made of flights.
#include "core/clock.h"

namespace tovarix {

/// Adds up the network's part of an exchange of flights: each span runs
/// from the first send after the peer's last flight to the arrival of the
/// last bytes before our next send, so the work between a flight's arrival
/// and our answer to it never counts.
class flightClock {
 public:
  /// We sent at t.
  void sent(Nanos t);
  /// Bytes arrived at t.
  void arrived(Nanos t);
  /// The spans so far, the open one included when its reply has arrived.
  Nanos total() const;

 private:
  Nanos done_ = 0;
  Nanos open_ = -1;     // when the open span began; -1 for none
  Nanos arrival_ = -1;  // the last arrival inside the open span
};

}  // namespace tovarix
