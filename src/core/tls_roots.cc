#include "core/tls_roots.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/deleter.h"
#include "platform/trust_store.h"

namespace tovarix {
namespace {

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;

X509_STORE* loadRoots() {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  if (std::string file = caFile(); !file.empty()) {
    // The named bundle replaces the system's roots.
    X509_STORE_load_file(store, file.c_str());
  } else if (auto der = systemRootsDer(); !der.empty()) {
    for (const auto& cert : der) {
      const unsigned char* p = cert.data();
      X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(cert.size())));
      if (x) X509_STORE_add_cert(store, x.get());
    }
  } else {
    // The distribution's bundle now; its hashed folder only for an issuer
    // the bundle lacks.
    X509_STORE_set_default_paths(store);
  }
  // A missing or broken bundle leaves fewer roots, and peers then fail
  // verification; nothing else is to be done here.
  ERR_clear_error();
  return store;
}

CURLcode installRoots(CURL*, void* sslCtx, void*) {
  auto roots = trustedRoots();
  if (!roots) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), *roots);
  return CURLE_OK;
}

}  // namespace

Result<X509_STORE*> trustedRoots() {
  static X509_STORE* const store = loadRoots();
  if (!store) return Err("tls: cannot create certificate store");
  return store;
}

void useTrustedRoots(CURL* handle) {
  // No bundle for curl to load: the shared store comes in through the
  // context hook, which curl calls before every handshake.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &installRoots);
}

bool httpsOnly(CURL* handle) {
  if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK)
    return curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTPS}) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, long{CURLPROTO_HTTPS}) == CURLE_OK;
#pragma GCC diagnostic pop
}

}  // namespace tovarix
