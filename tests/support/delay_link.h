#pragma once
// A network link of known round-trip time, made on loopback by a relay in
// user space (the test kernels have no netem): every UDP datagram and every
// chunk of a TCP stream is held rtt/2 on its way to the server and rtt/2 on
// its way back. TCP is terminated at the relay, so a client's connect through
// the link costs no round trip; only data crosses it.
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/result.h"

namespace tovarix::testing {

class DelayLink {
 public:
  /// A link that adds rtt to every round trip; 0 forwards at once, still
  /// through the relay.
  explicit DelayLink(Nanos rtt);
  /// Stops the relay; whatever it still holds is dropped.
  ~DelayLink();
  DelayLink(const DelayLink&) = delete;
  DelayLink& operator=(const DelayLink&) = delete;

  /// Listens for UDP on listen ("127.x.y.z:port") and relays each datagram to
  /// server (also on 127/8), each client through a socket of its own so that
  /// replies find their way back. Fails on a non-loopback address or a bind
  /// error. Call before start().
  Status udp(const std::string& listen, const std::string& server);
  /// Accepts TCP on listen and relays each connection's bytes, in order, to
  /// a connection of its own to server. Call before start().
  Status tcp(const std::string& listen, const std::string& server);
  /// Starts the relay threads, at real-time priority where permitted.
  void start();

  Nanos rtt() const { return rtt_; }
  /// Whether both relay threads got real-time priority (after start()).
  bool realtime() const;

  struct Impl;

 private:
  Nanos rtt_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovarix::testing
