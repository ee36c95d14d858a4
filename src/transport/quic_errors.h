#pragma once
// A QUIC connection's failures as ngtcp2 and GnuTLS report them, turned
// into our Error with its step and kind, keeping the libraries' own words.
#include <ngtcp2/ngtcp2.h>

#include <string>

#include "core/result.h"
#include "transport/quic_tls.h"

namespace tovarix {

/// ngtcp2's error liberr at step: "<label>: <ngtcp2's text>", kind quicError.
Error quicFailure(const std::string& label, FailStep step, int liberr);

/// The close the server sent on conn: an application or transport error at
/// step (kind quicError), or a TLS alert, which refuses the handshake (step
/// tls; kind alpn for no_application_protocol, else tlsAlert).
Error peerCloseError(ngtcp2_conn* conn, const std::string& label, FailStep step);

/// A handshake that failed inside TLS (NGTCP2_ERR_CRYPTO), step tls: the
/// certificate check's verdict, else GnuTLS's error, else ngtcp2's.
Error cryptoError(const quicTlsSession& tls, ngtcp2_conn* conn, int liberr);

}  // namespace tovarix
