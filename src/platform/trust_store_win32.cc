#include "platform/environ.h"
#include "platform/trust_store.h"
#include "platform/win32_util.h"

#include <wincrypt.h>

namespace tovarix {

std::string caFile() { return envValue("SSL_CERT_FILE"); }

// Windows keeps no bundle file that the TLS libraries could find; the
// trusted roots live in the system's "ROOT" store.
std::vector<std::vector<std::uint8_t>> systemRootsDer() {
  std::vector<std::vector<std::uint8_t>> out;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return out;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c))
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  CertCloseStore(store, 0);
  return out;
}

}  // namespace tovarix
