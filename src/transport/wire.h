#pragma once
// TCP and TLS connections that know when their bytes crossed the wire: a
// write keeps the moment just before its send call, a read the arrival stamp
// of what it returned. DoT and DoH run on these, so that their clocks count
// the network's work only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "transport/client.h"
#include "transport/framing.h"

typedef struct ssl_ctx_st SSL_CTX;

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

/// What dialWire needs for TLS: a shared context (verification against the
/// trusted roots, versions, ALPN offered) and the server name.
struct tlsPeer {
  SSL_CTX* ctx = nullptr;
  std::string host;  ///< SNI and the name checked; an IP literal is checked as an address and not sent
};

/// A new connection and its set-up by step.
struct wireDialed {
  std::unique_ptr<wireConn> conn;
  Handshake hs;  ///< tcp always; tls when tls was given; total their sum; rtt the TCP connect
};

/// Connects to addr ("ip:port" or "[v6]:port") through the shared dialer,
/// then runs the TLS handshake when tls is given. Errors keep the OS's or
/// OpenSSL's text ("tls: certificate verify failed: ...").
Result<wireDialed> dialWire(const Context& ctx, const std::string& addr, const tlsPeer* tls);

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

/// The TCP connect time of a connected socket: the kernel's SYN round trip
/// where the OS gives it, else `fallback` (the program's clock around the
/// connect). Sets kernel to whether the OS gave it.
Nanos tcpConnectTime(int fd, Nanos fallback, bool& kernel);

}  // namespace tovarix
