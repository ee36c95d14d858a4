#include "transport/tls_setup.h"

#include <gnutls/gnutls.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "core/deleter.h"
#include "core/text.h"
#include "core/tls_roots.h"
#include "platform/trust_store.h"

namespace tovarix {
namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using CredPtr = std::unique_ptr<gnutls_certificate_credentials_st, Deleter<gnutls_certificate_free_credentials>>;

constexpr unsigned char kAlpnDot[] = {3, 'd', 'o', 't'};
// In our order of preference; a server without h2 picks HTTP/1.1.
constexpr unsigned char kAlpnDoh[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
// QUIC carries TLS 1.3 only, and without the middlebox compatibility mode.
constexpr char kQuicPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

Error gnutlsError(const char* what, int rv) { return Err(strf("tls: %s: %s", what, gnutls_strerror(rv))); }

// A client context for TLS on our own socket: the shared roots, TLS 1.2 at
// least, and no resumption, so every connection makes a full handshake.
Result<SSL_CTX*> makeStreamContext(const unsigned char* alpn, unsigned alpnLen) {
  auto roots = trustedRoots();
  if (!roots) return roots.error();
  SslCtxPtr c(SSL_CTX_new(TLS_client_method()));
  if (!c) return Err("tls: cannot create context");
  SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set1_cert_store(c.get(), *roots);
  // Every connection makes a full handshake.
  SSL_CTX_set_session_cache_mode(c.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(c.get(), SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_alpn_protos(c.get(), alpn, alpnLen);
  // A record's header and body in one read instead of two.
  SSL_CTX_set_read_ahead(c.get(), 1);
  return c.release();  // shared for the life of the process
}

Result<gnutls_certificate_credentials_t> loadQuicRoots() {
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv < 0) return gnutlsError("credentials", rv);
  CredPtr cred(raw);
  int rv = 0;
  if (std::string file = caFile(); !file.empty()) {
    rv = gnutls_certificate_set_x509_trust_file(raw, file.c_str(), GNUTLS_X509_FMT_PEM);
  } else if (auto der = systemRootsDer(); !der.empty()) {
    for (const auto& cert : der) {
      gnutls_datum_t d{const_cast<unsigned char*>(cert.data()), static_cast<unsigned>(cert.size())};
      if (int n = gnutls_certificate_set_x509_trust_mem(raw, &d, GNUTLS_X509_FMT_DER); n > 0) rv += n;
    }
  } else {
    rv = gnutls_certificate_set_x509_system_trust(raw);
  }
  if (rv < 0) return gnutlsError("loading trusted roots", rv);
  if (rv == 0) return Err("tls: no trusted roots found");
  return cred.release();
}

Result<quicTls> makeQuicTls() {
  // A statically linked GnuTLS has no library constructor that does this.
  if (int rv = gnutls_global_init(); rv < 0) return gnutlsError("init", rv);
  auto cred = loadQuicRoots();
  if (!cred) return cred.error();
  gnutls_priority_t prio = nullptr;
  if (int rv = gnutls_priority_init(&prio, kQuicPriority, nullptr); rv < 0) {
    gnutls_certificate_free_credentials(*cred);
    return gnutlsError("priority", rv);
  }
  return quicTls{*cred, prio};  // shared for the life of the process
}

}  // namespace

void prepareTls() {
  (void)trustedRoots();
  (void)dotContext();
  (void)dohContext();
  (void)quicTlsSetup();
}

Result<SSL_CTX*> dotContext() {
  static const Result<SSL_CTX*> ctx = makeStreamContext(kAlpnDot, sizeof kAlpnDot);
  return ctx;
}

Result<SSL_CTX*> dohContext() {
  static const Result<SSL_CTX*> ctx = makeStreamContext(kAlpnDoh, sizeof kAlpnDoh);
  return ctx;
}

Result<quicTls> quicTlsSetup() {
  static const Result<quicTls> tls = makeQuicTls();
  return tls;
}

}  // namespace tovarix
