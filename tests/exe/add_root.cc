// Test tool: puts the certificates of a PEM file into the current user's
// "ROOT" store, or takes them out again, the way a CA becomes trusted on
// Windows, or counts them there. Usage: add_root add|remove|count FILE
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<BYTE>> certificates(const std::string& pem) {
  std::vector<std::vector<BYTE>> out;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    const std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr))
      out.push_back(std::move(der));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: add_root add|remove|count FILE\n");
    return 2;
  }
  const std::string verb = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto certs = certificates(ss.str());
  if (certs.empty()) {
    std::fprintf(stderr, "add_root: no certificate in %s\n", argv[2]);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "add_root: cannot open the ROOT store (%lu)\n", GetLastError());
    return 1;
  }
  int status = 0;
  for (const auto& der : certs) {
    if (verb == "count") {
      int n = 0;
      for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
        n += c->cbCertEncoded == der.size() && std::equal(der.begin(), der.end(), c->pbCertEncoded);
      std::printf("%d\n", n);
      continue;
    }
    if (verb == "add") {
      if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "add_root: add failed (%lu)\n", GetLastError());
        status = 1;
      }
      continue;
    }
    // The store keeps each certificate under a registry key named by its
    // SHA-1; wine's store reports a delete it does not carry out, so the key
    // itself goes.
    BYTE sha1[20];
    DWORD size = sizeof sha1;
    if (!CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), sha1, &size)) {
      status = 1;
      continue;
    }
    std::string key = "Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";
    for (BYTE b : sha1) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      key += hex;
    }
    const LONG rc = RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "add_root: remove failed (%ld)\n", rc);
      status = 1;
    }
  }
  CertCloseStore(store, 0);
  return status;
}
