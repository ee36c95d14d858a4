/*
 * Decodes minisign public keys and detached signatures and verifies a file against them with
 * OpenSSL's Ed25519. A key is parsed first; verification then decodes the signature text, matches
 * key ids, checks the signature over the file or its hash, and last checks a second signature over
 * the trusted comment. The comment is returned only once both signatures hold. Decoding checks the
 * blob lengths up front, and the fixed offsets used later depend on that.
 */
#include "roster/minisign.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/deleter.h"
#include "core/text.h"
#include "roster/base64.h"

namespace tovarix {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

constexpr std::string_view kNotAKey = "not a minisign public key";
constexpr std::string_view kNotASig = "not a minisign signature";
constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends in a space, unlike the prefix above, because what follows it is signed byte for byte.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kAlgPlain = "Ed";   // Ed25519 over the file
constexpr std::string_view kAlgHashed = "ED";  // Ed25519 over BLAKE2b-512 of the file
constexpr std::size_t kAlgLen = 2, kIdLen = 8, kKeyLen = 32, kSigLen = 64;
constexpr std::size_t kBlake2bLen = 64;

// Drops the one '\r' that splitting a CRLF file at "\n" leaves. Trimming all whitespace instead
// would alter a signed comment that ends in spaces.
std::string_view chomp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Borrows from b without a bounds check: the caller has checked the length, and b must outlive the
// view.
std::string_view asView(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t n) {
  return {reinterpret_cast<const char*>(b.data()) + from, n};
}

bool ed25519Verify(const minisignKey& key, std::string_view sig, std::string_view msg) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL takes the message in
  // a single call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means valid; 0 and negative values both count as failure.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string out(kBlake2bLen, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(),
                 nullptr) != 1 ||
      len != kBlake2bLen) {
    return std::nullopt;
  }
  return out;
}

// The four lines of a .minisig, decoded; nothing but blank lines may follow.
struct sigFile {
  std::vector<std::uint8_t> sig;     // algorithm, key id, signature
  std::string trustedComment;
  std::vector<std::uint8_t> global;  // over signature and trusted comment
};

std::optional<sigFile> readSigFile(std::string_view text) {
  auto lines = splitText(text, "\n");
  if (lines.size() < 4) return std::nullopt;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trimSpace(lines[i]).empty()) return std::nullopt;
  }
  if (!chomp(lines[0]).starts_with(kUntrusted) || !chomp(lines[2]).starts_with(kTrusted)) return std::nullopt;
  auto sig = decodeBase64(trimSpace(lines[1]), b64Alphabet::standard);
  auto global = decodeBase64(trimSpace(lines[3]), b64Alphabet::standard);
  // The first blob is 2 + 8 + 64 = 74 bytes, the second a bare 64-byte signature.
  if (!sig || sig->size() != kAlgLen + kIdLen + kSigLen || !global || global->size() != kSigLen) return std::nullopt;
  auto alg = asView(*sig, 0, kAlgLen);
  if (alg != kAlgPlain && alg != kAlgHashed) return std::nullopt;
  return sigFile{std::move(*sig), std::string(chomp(lines[2]).substr(kTrusted.size())), std::move(*global)};
}

}  // namespace

// Skips blank and comment lines wherever they stand and accepts exactly one other line; a second
// one is an error. Text without a key line fails at the length check, which wants 2 + 8 + 32 = 42
// bytes.
Result<minisignKey> parseMinisignKey(std::string_view text) {
  // A .pub file: a comment line, then the key; the key alone is one line.
  std::string keyLine;
  for (const auto& line : splitText(text, "\n")) {
    auto t = trimSpace(line);
    if (t.empty() || t.starts_with(kUntrusted)) continue;
    if (!keyLine.empty()) return Err(std::string(kNotAKey));
    keyLine = t;
  }
  auto raw = decodeBase64(keyLine, b64Alphabet::standard);
  if (!raw || raw->size() != kAlgLen + kIdLen + kKeyLen || asView(*raw, 0, kAlgLen) != kAlgPlain) {
    return Err(std::string(kNotAKey));
  }
  minisignKey k;
  std::copy_n(raw->begin() + kAlgLen, kIdLen, k.keyId.begin());
  std::copy_n(raw->begin() + kAlgLen + kIdLen, kKeyLen, k.key.begin());
  return k;
}

Result<std::string> verifyMinisign(const minisignKey& key, std::string_view file, std::string_view sigText) {
  auto s = readSigFile(sigText);
  if (!s) return Err(std::string(kNotASig));
  // Compared before any cryptography, so that using the wrong key gets its own error instead of a
  // failed signature.
  if (!std::equal(key.keyId.begin(), key.keyId.end(), s->sig.begin() + kAlgLen)) {
    return Err("signature key id does not match the key");
  }
  auto signature = asView(s->sig, kAlgLen + kIdLen, kSigLen);
  // Declared outside the block because file is pointed at it below and must stay valid until the
  // check.
  std::string digest;
  if (asView(s->sig, 0, kAlgLen) == kAlgHashed) {
    auto d = blake2b512(file);
    if (!d) return Err("BLAKE2b-512 is not available");
    digest = std::move(*d);
    file = digest;
  }
  if (!ed25519Verify(key, signature, file)) return Err("signature does not verify");
  // The second signature covers the 64 raw signature bytes, without algorithm or key id, followed
  // by the comment text. A comment taken from another file's signature therefore fails.
  std::string signedComment = std::string(signature) + s->trustedComment;
  if (!ed25519Verify(key, asView(s->global, 0, kSigLen), signedComment)) return Err("trusted comment does not verify");
  return std::move(s->trustedComment);
}

}  // namespace tovarix
