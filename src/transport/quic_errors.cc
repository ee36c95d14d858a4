/*
 * Builds the Error for a connection that ngtcp2 failed, that the server closed, or whose handshake
 * broke inside TLS. Each result carries a full sentence for display and, through withFail, a step,
 * a kind and a shorter detail. Failures traced to TLS get step tls whatever step the caller
 * passed. The texts come from the live connection and session, so both must still exist at the
 * call.
 */
#include "transport/quic_errors.h"

#include <cctype>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "transport/ngtcp2_compat.h"

namespace tovarix {
namespace {

// An alert's name as the protocol spells it ("handshake_failure"), the
// same words the TLS clients over TCP report: GnuTLS names it
// "GNUTLS_A_HANDSHAKE_FAILURE".
std::string alertId(const char* name, unsigned alert) {
  if (!name) return strf("alert %u", alert);
  std::string_view n = name;
  constexpr std::string_view kPrefix = "GNUTLS_A_";
  // substr clamps to the name's length, so a name shorter than the prefix just compares unequal
  // and is kept whole.
  if (n.substr(0, kPrefix.size()) == kPrefix) n.remove_prefix(kPrefix.size());
  std::string out(n);
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Error quicFailure(const std::string& label, FailStep step, int liberr) {
  return withFail(Err(strf("%s: %s", label.c_str(), ngtcp2_strerror(liberr))), step, FailKind::quicError, ngtcp2_strerror(liberr));
}

Error peerCloseError(ngtcp2_conn* conn, const std::string& label, FailStep step) {
  auto e = ng::peerClose(conn);
  std::string reason(reinterpret_cast<const char*>(e.reason), e.reasonlen);
  if (!reason.empty()) reason = ": " + reason;
  const auto code = static_cast<unsigned long long>(e.error_code);
  // Application codes have their own number space, so this test comes first: an application code
  // 0x178 would otherwise pass for a TLS alert below.
  if (ng::isAppClose(e))
    return withFail(Err(strf("%s: connection closed by the server (application error %llu%s)", label.c_str(), code,
                             reason.c_str())),
                    step, FailKind::quicError, strf("application error %llu%s", code, reason.c_str()));
  // A TLS alert travels as 0x100 plus its number. 0x178 masks to 0x100 and leaves 0x78, alert 120,
  // which is no_application_protocol.
  if ((e.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
    auto alert = static_cast<gnutls_alert_description_t>(e.error_code & 0xff);
    const char* name = gnutls_alert_get_strname(alert);
    const std::string alertName = alertId(name, alert);
    // An alert refuses the handshake; no_application_protocol says the
    // server speaks not our protocol there.
    const FailKind k = alert == GNUTLS_A_NO_APPLICATION_PROTOCOL ? FailKind::alpn : FailKind::tlsAlert;
    return withFail(Err(strf("tls: handshake refused by the server: alert %u (%s)%s", static_cast<unsigned>(alert),
                             name ? name : "unknown", reason.c_str())),
                    FailStep::tls, k, alertName);
  }
  return withFail(Err(strf("%s: connection closed by the server (transport error 0x%llx%s)", label.c_str(), code,
                           reason.c_str())),
                  step, FailKind::quicError, strf("transport error 0x%llx%s", code, reason.c_str()));
}

Error cryptoError(const quicTlsSession& tls, ngtcp2_conn* conn, int liberr) {
  // The certificate verdict is asked for first because it says more than the general handshake
  // error that a rejected certificate also causes.
  unsigned status = gnutls_session_get_verify_cert_status(tls.native());
  if (status != 0) {
    gnutls_datum_t out{};
    std::string text = "certificate rejected";
    // GnuTLS allocates the printed text, so it is copied before being freed; if printing fails,
    // the general wording stays.
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
      text.assign(reinterpret_cast<const char*>(out.data), out.size);
      gnutls_free(out.data);
    }
    const std::string why(trimSpace(text));
    // A name mismatch decides the kind even when other status bits are set, and the detail is then
    // the expected name instead of the verdict.
    const bool name = (status & GNUTLS_CERT_UNEXPECTED_OWNER) != 0;
    return withFail(Err(strf("tls: certificate verification failed: %s", why.c_str())), FailStep::tls,
                    name ? FailKind::certName : FailKind::certUntrusted, name ? tls.name() : why);
  }
  // GnuTLS errors are negative; zero means none was recorded, and ngtcp2's own text is used.
  if (int tlsErr = ngtcp2_conn_get_tls_error(conn); tlsErr < 0) {
    const FailKind k = tlsErr == GNUTLS_E_NO_APPLICATION_PROTOCOL ? FailKind::alpn : FailKind::tlsOther;
    return withFail(Err(strf("tls: handshake failed: %s", gnutls_strerror(tlsErr))), FailStep::tls, k,
                    gnutls_strerror(tlsErr));
  }
  return withFail(Err(strf("tls: handshake failed: %s", ngtcp2_strerror(liberr))), FailStep::tls, FailKind::tlsOther,
                  ngtcp2_strerror(liberr));
}

}  // namespace tovarix
