#pragma once
// TLS on our own stamped socket: OpenSSL reads and writes through a BIO of
// ours, so that every record that crosses the wire passes the socket's
// clocks. Only the dial uses this header; the rest sees a wireConn.
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

#include "core/deleter.h"
#include "platform/unique_fd.h"
#include "transport/dial_wire.h"
#include "transport/stamped_socket.h"
#include "transport/wire_conn.h"

namespace tovarix {

using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

/// A TLS connection for peer, its name check and SNI set, ready to run its
/// handshake once it has a socket. Fails (step tls) when OpenSSL cannot make it.
Result<SslPtr> newTls(const tlsPeer& peer);

/// What the BIO needs of the call in progress: the socket, the call's
/// context, and why the last read or write failed.
struct bioState {
  stampedSocket* sock = nullptr;
  const Context* ctx = nullptr;
  std::optional<Error> err;
};

/// A TLS connection over a connected TCP socket; owns both. Errors keep
/// OpenSSL's text and carry the failure's kind.
class tlsWire final : public wireConn {
 public:
  tlsWire(UniqueFd fd, SslPtr ssl, std::string host);
  ~tlsWire() override;

  /// False when the BIO could not be made; the connection is then unusable.
  bool ok() const { return bio_ != nullptr; }

  /// The handshake; returns its time, timed by its flights. Failures are step tls.
  Result<Nanos> handshake(const Context& ctx);

  Status write(const Context& ctx, const std::uint8_t* data, std::size_t n) override;
  Result<std::size_t> read(const Context& ctx, std::uint8_t* buf, std::size_t n) override;
  Nanos lastSent() const override { return sock_.lastSent(); }
  Nanos lastArrival() const override { return sock_.last().readAt < 0 ? -1 : sock_.last().when(); }
  Nanos lastWait() const override { return sock_.last().waited(); }
  std::string alpn() const override;

 private:
  template <typename F>
  Result<int> call(const Context& ctx, F&& fn);

  stampedSocket sock_;
  SslPtr ssl_;
  std::string host_;  // the name the certificate must carry
  BIO* bio_ = nullptr;  // owned by ssl_
  bioState io_;
};

}  // namespace tovarix
