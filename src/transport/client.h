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

/// A reply and the round trip measured at the wire: from just before the
/// query's first byte was sent to the arrival of the packet that completed
/// the reply (the kernel's receive stamp where the OS gives one).
struct Exchanged {
  Bytes reply;
  Nanos rtt = 0;
  /// How long the completing packet waited between arriving and being read;
  /// -1 when the OS gave no arrival stamp (the rtt then includes the wait).
  Nanos wait = -1;
};

/// A connection's set-up, split into its steps on the wire. Only the steps
/// of the client's protocol are set; the others stay -1. Local work between
/// two packets (building the ClientHello, verifying the chain) is in none.
struct Handshake {
  Nanos total = 0;   ///< the sum of the steps; 0 for UDP
  Nanos tcp = -1;    ///< SYN out -> SYN-ACK in
  Nanos tls = -1;    ///< ClientHello out -> the server's flight in; TLS 1.2's second round trip included
  Nanos quic = -1;   ///< QUIC Initial out -> the server's handshake flight in
  Nanos retry = -1;  ///< QUIC Retry round trip, when the server asked for one
  /// Every step ended on a kernel arrival stamp (false: the program's clock).
  bool kernel = false;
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
  /// Sets up a fresh connection; returns its set-up time by step (total 0
  /// for UDP).
  virtual Result<Handshake> connect(const Context& ctx) = 0;
  /// Sends one query, returns the matching reply and its round-trip time.
  virtual Result<Exchanged> exchange(const Context& ctx, const Bytes& query) = 0;
  /// True once a reply of this client's connections advertised HTTP/3
  /// (an Alt-Svc header naming h3); only DoH says so.
  virtual bool offersH3() const { return false; }
  /// The smallest round-trip sample the transport itself took over this
  /// client's connections so far (QUIC's min_rtt); -1 where it keeps none
  /// and the handshake's figure stands.
  virtual Nanos pathRtt() { return -1; }
};

}  // namespace tovarix
