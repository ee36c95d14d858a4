/*
 * Creates and configures the GnuTLS client session that ngtcp2 drives for one connection. make
 * stores the name and connection reference, then setUp initialises the session and applies the
 * shared settings. The first step to fail ends the set-up, and the half-built session is freed
 * with its owner.
 */
#include "transport/quic_tls.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>

#include "core/text.h"

namespace tovarix {
namespace {

// An IP literal must not be sent as SNI; it is still checked against the
// certificate's IP addresses.
bool isIPLiteral(const std::string& host) {
  // A colon cannot occur in a host name, so it marks IPv6.
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

Error tlsError(const char* what, int rv) { return Err(strf("tls: %s: %s", what, gnutls_strerror(rv))); }

}  // namespace

Result<std::unique_ptr<quicTlsSession>> quicTlsSession::make(const quicTls& shared, const char* alpn, std::string name,
                                                             ngtcp2_crypto_conn_ref ref) {
  std::unique_ptr<quicTlsSession> s(new quicTlsSession());
  s->name_ = std::move(name);
  s->ref_ = ref;
  // Runs after both members are filled, since it gives GnuTLS their addresses.
  if (auto st = s->setUp(shared, alpn); !st) return st.error();
  return s;
}

Status quicTlsSession::setUp(const quicTls& shared, const char* alpn) {
  gnutls_session_t raw = nullptr;
  // No tickets: every connection makes a full handshake; early data stays off.
  if (int rv = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS); rv < 0)
    return tlsError("init", rv);
  // Owned from here on, so each early return below frees it.
  session_.reset(raw);
  if (int rv = ngtcp2_crypto_gnutls_configure_client_session(raw); rv != 0) return Err("tls: QUIC session set-up failed");
  if (int rv = gnutls_priority_set(raw, shared.priority); rv < 0) return tlsError("priority", rv);
  gnutls_session_set_ptr(raw, &ref_);
  if (int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, shared.cred); rv < 0)
    return tlsError("credentials", rv);
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn)),
                          static_cast<unsigned>(std::strlen(alpn))};
  // Mandatory makes the handshake fail when the server selects no common protocol.
  if (int rv = gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY); rv < 0) return tlsError("alpn", rv);
  if (!isIPLiteral(name_)) {
    if (int rv = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, name_.data(), name_.size()); rv < 0)
      return tlsError("server name", rv);
  }
  // Makes GnuTLS check the certificate during the handshake, IP literals included; cryptoError
  // reads the verdict.
  gnutls_session_set_verify_cert(raw, name_.c_str(), 0);
  return {};
}

}  // namespace tovarix
