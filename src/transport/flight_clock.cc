#include "transport/flight_clock.h"

#include <algorithm>

namespace tovarix {

void flightClock::sent(Nanos t) {
  if (open_ >= 0 && arrival_ < 0) return;  // still waiting for the peer
  if (open_ >= 0) done_ += std::max<Nanos>(0, arrival_ - open_);
  open_ = t;
  arrival_ = -1;
}

void flightClock::arrived(Nanos t) {
  if (open_ >= 0) arrival_ = std::max(arrival_, t);
}

Nanos flightClock::total() const {
  if (open_ >= 0 && arrival_ >= 0) return done_ + std::max<Nanos>(0, arrival_ - open_);
  return done_;
}

}  // namespace tovarix
