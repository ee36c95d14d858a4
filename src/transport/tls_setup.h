#pragma once
// Everything local that encrypted handshakes need, made once per process:
// the trusted roots (OpenSSL and libcurl share one store), the DoT and DoH
// contexts and the QUIC credentials. A handshake clock must never include
// this work.
#include "core/result.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct gnutls_certificate_credentials_st* gnutls_certificate_credentials_t;
typedef struct gnutls_priority_st* gnutls_priority_t;

namespace tovarix {

/// Loads all of it now, so that nothing is left for the first handshake.
/// Thread-safe; later calls return at once. Failures are kept and reported
/// by the getters below, so every client still sees its own error.
void prepareTls();

/// The shared context of every DoT connection (read-only once made).
Result<SSL_CTX*> dotContext();

/// The shared context of every DoH connection: as dotContext, offering
/// "h2" and "http/1.1" by ALPN (read-only once made).
Result<SSL_CTX*> dohContext();

/// QUIC's shared trust: the roots as GnuTLS credentials and the parsed
/// TLS 1.3-only priorities.
struct quicTls {
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_priority_t priority = nullptr;
};
Result<quicTls> quicTlsSetup();

}  // namespace tovarix
