#pragma once
// The trusted roots, parsed once per process and shared by every OpenSSL
// context: DoT connections and every HTTPS request made through libcurl.
// Parsing a bundle of system roots takes milliseconds, so it must never
// happen inside a timed handshake.
#include "core/result.h"

typedef struct x509_store_st X509_STORE;
typedef void CURL;

namespace tovarix {

/// The roots of SSL_CERT_FILE when it is set, else the system's; parsed on
/// the first call, then shared (never freed). Thread-safe.
Result<X509_STORE*> trustedRoots();

/// Makes an HTTPS handle verify peers against trustedRoots() instead of
/// loading a CA bundle for each new connection. Verification stays on.
void useTrustedRoots(CURL* handle);

/// Lets an HTTP handle speak HTTPS only, also after a redirect; false when
/// libcurl refused. Before 7.85 (Ubuntu 22.04 has 7.81) libcurl lacks the
/// protocol options by name, so the older bit masks stand in there.
bool httpsOnly(CURL* handle);

}  // namespace tovarix
