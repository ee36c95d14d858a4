#pragma once
// The GnuTLS client session of one QUIC connection, set up for ngtcp2:
// the shared credentials and priorities, ALPN, SNI, the certificate check
// and ngtcp2_crypto_gnutls's hooks. Only the connection's own files use
// this header.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <string>

#include "core/deleter.h"
#include "core/result.h"
#include "transport/tls_setup.h"

namespace tovarix {

/// One connection's TLS session; made before the handshake's clock starts.
class quicTlsSession {
 public:
  /// A session offering alpn and checking the certificate against name,
  /// which is sent as SNI unless it is an IP literal. ref ties the session
  /// to its connection for ngtcp2_crypto's callbacks. Errors read
  /// "tls: <what>: <GnuTLS's text>".
  static Result<std::unique_ptr<quicTlsSession>> make(const quicTls& shared, const char* alpn, std::string name,
                                                      ngtcp2_crypto_conn_ref ref);

  /// The GnuTLS session, still owned here; ngtcp2 is handed it as the TLS handle.
  gnutls_session_t native() const { return session_.get(); }
  /// The name the certificate is checked against.
  const std::string& name() const { return name_; }

 private:
  quicTlsSession() = default;
  Status setUp(const quicTls& shared, const char* alpn);

  using SessionPtr = std::unique_ptr<gnutls_session_int, Deleter<gnutls_deinit>>;
  // GnuTLS keeps pointers to these, not copies: declared first, they outlive the session.
  std::string name_;
  ngtcp2_crypto_conn_ref ref_{};
  SessionPtr session_;
};

}  // namespace tovarix
