#pragma once
// A minimal QUIC client written directly on ngtcp2 + GnuTLS, the benchmarks'
// reference for our QUIC handshakes: a blocking poll loop, everything local
// made before the first packet is written.
#include <functional>
#include <string>

#include "core/clock.h"
#include "core/result.h"

namespace tovarix {

/// One reference handshake's time two ways.
struct RefQuicTimes {
  Nanos clock = -1;   ///< the reader's clock: first send until the client's Finished left
  Nanos kernel = -1;  ///< first send until the kernel's arrival stamp of the completing datagram
};

/// A handshake made ready (socket, TLS session, QUIC state); calling it runs
/// and times the handshake, then closes the connection with code 0.
using RefQuicHandshake = std::function<Result<RefQuicTimes>()>;

/// A ready handshake to addr offering only alpn, checking the certificate
/// against host with the roots in SSL_CERT_FILE.
Result<RefQuicHandshake> refQuic(const std::string& addr, const std::string& host, const char* alpn,
                                 Nanos timeout);

}  // namespace tovarix
