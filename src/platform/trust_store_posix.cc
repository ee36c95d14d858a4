#include "platform/trust_store.h"

#include <cstdlib>

namespace tovarix {

std::string caFile() {
  const char* f = std::getenv("SSL_CERT_FILE");
  return f ? f : "";
}

}  // namespace tovarix
