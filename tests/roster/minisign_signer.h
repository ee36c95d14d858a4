#pragma once
// A throw-away minisign signer for tests: a fixed Ed25519 seed, so the test
// build can carry the matching public key as a build setting.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovarix::testing {

struct minisignSigner {
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 8> keyId{};

  /// base64 of "Ed", key id and public key: what --minisign-key takes.
  std::string publicKey() const;
  /// A .minisig for file: algorithm "ED" (hashed) or "Ed".
  std::string sign(std::string_view file, bool hashed = true,
                   std::string_view trustedComment = "timestamp:1700000000\tfile:list") const;
};

/// The signer whose public key is the test build's dnscryptKey.
minisignSigner testSigner();
/// Another key with another id.
minisignSigner otherSigner();

/// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace tovarix::testing
