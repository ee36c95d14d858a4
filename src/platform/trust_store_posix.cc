#include "platform/trust_store.h"

#include <cstdlib>

namespace tovarix {

std::string caFile() {
  const char* f = std::getenv("SSL_CERT_FILE");
  return f ? f : "";
}

// OpenSSL and GnuTLS know the distribution's bundle themselves.
std::vector<std::vector<std::uint8_t>> systemRootsDer() { return {}; }

}  // namespace tovarix
