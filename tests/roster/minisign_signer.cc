/*
 * Builds minisign public keys and .minisig texts with OpenSSL, so tests can make verifier input at
 * run time. A signer is plain data: both of its methods derive the private key from the seed when
 * called, so there is no handle to keep or release. Signing runs twice, since the second signature
 * covers the first one plus the trusted comment.
 */
#include "minisign_signer.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/deleter.h"

namespace tovarix::testing {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

PkeyPtr privateKey(const minisignSigner& s) {
  // OpenSSL takes the 32-byte seed as the raw Ed25519 private key and computes the public half
  // from it, so publicKey needs no stored copy.
  PkeyPtr k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, s.seed.data(), s.seed.size()));
  if (!k) throw std::runtime_error("Ed25519 key");
  return k;
}

std::string ed25519Sign(const minisignSigner& s, std::string_view msg) {
  auto key = privateKey(s);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  // The digest argument stays null because Ed25519 hashes internally, and OpenSSL offers it only
  // through the one-shot EVP_DigestSign.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1) {
    throw std::runtime_error("Ed25519 sign");
  }
  return sig;
}

std::string blake2b(std::string_view data) {
  std::string out(64, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(), nullptr);
  return out;
}

std::string idText(const minisignSigner& s) { return std::string(s.keyId.begin(), s.keyId.end()); }

}  // namespace

std::string base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes.
  // The 42 bytes of a public key give 4 * 14 + 1 = 57, and the resize to the returned 56 drops the
  // NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string minisignSigner::publicKey() const {
  auto key = privateKey(*this);
  std::string pub(32, '\0');
  std::size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len);
  return base64("Ed" + idText(*this) + pub);
}

std::string minisignSigner::sign(std::string_view file, bool hashed, std::string_view trustedComment) const {
  std::string sig = ed25519Sign(*this, hashed ? blake2b(file) : std::string(file));
  // Covers the 64 raw signature bytes, not their base64, and the comment without its "trusted
  // comment: " prefix.
  std::string global = ed25519Sign(*this, sig + std::string(trustedComment));
  return "untrusted comment: signature from a test key\n" + base64((hashed ? "ED" : "Ed") + idText(*this) + sig) +
         "\ntrusted comment: " + std::string(trustedComment) + "\n" + base64(global) + "\n";
}

minisignSigner testSigner() {
  minisignSigner s;
  // Seed bytes 1 to 32. Changing them or the key id changes publicKey, which source_test.cc
  // compares with the build's dnscryptKey.
  for (std::size_t i = 0; i < s.seed.size(); ++i) s.seed[i] = static_cast<std::uint8_t>(i + 1);
  s.keyId = {0x7a, 0x1c, 0x5e, 0x0f, 0x93, 0xb2, 0xd4, 0x68};
  return s;
}

minisignSigner otherSigner() {
  minisignSigner s;
  for (std::size_t i = 0; i < s.seed.size(); ++i) s.seed[i] = static_cast<std::uint8_t>(0x80 + i);
  s.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
  return s;
}

}  // namespace tovarix::testing
