#pragma once
// Two-byte length framing of DNS messages on streams (RFC 1035 4.2.2),
// shared by TCP, DoT and DoQ.
#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "core/result.h"
#include "transport/client.h"

namespace tovarix {

/// A byte stream the framing runs over (a TCP or TLS connection, a QUIC stream).
class streamIO {
 public:
  virtual ~streamIO() = default;
  /// Writes all of data; one call sends one piece where the transport allows.
  virtual Status write(const Context& ctx, const std::uint8_t* data, std::size_t n) = 0;
  /// Reads up to n bytes as soon as some are there; 0 when the stream ended.
  virtual Result<std::size_t> read(const Context& ctx, std::uint8_t* buf, std::size_t n) = 0;
};

/// Largest message a two-byte length can carry.
inline constexpr std::size_t kMaxFramed = 65535;

/// msg behind its big-endian two-byte length; empty when msg is too long.
Bytes frameMessage(const Bytes& msg);

/// Writes length and message in a single write, so no delayed ACK splits them.
Status writeFramed(const Context& ctx, streamIO& w, const Bytes& msg);

/// Reads one length-prefixed message; a stream that ends early is an error.
Result<Bytes> readFramed(const Context& ctx, streamIO& r);

}  // namespace tovarix
