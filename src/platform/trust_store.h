#pragma once
// Which certificate authorities every TLS stack trusts.
#include <string>

namespace tovarix {

/// The CA bundle named by SSL_CERT_FILE, or empty for the system's trusted
/// roots. OpenSSL reads the variable by itself; libcurl and GnuTLS are given
/// this file explicitly so that all three stacks agree.
std::string caFile();

}  // namespace tovarix
