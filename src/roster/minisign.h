#pragma once
// minisign public keys and signatures (Ed25519, over the file or over its
// BLAKE2b-512 hash), as lists of resolvers are published with.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovarix {

struct minisignKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};  // Ed25519 public key
};

/// Reads the base64 key alone or a .pub file's text (with its "untrusted
/// comment:" line); the error is "not a minisign public key".
Result<minisignKey> parseMinisignKey(std::string_view text);

/// Checks sig (a .minisig file's text) over file with key; returns the
/// trusted comment. Errors: "not a minisign signature", "signature key id
/// does not match the key", "signature does not verify", "trusted comment
/// does not verify".
Result<std::string> verifyMinisign(const minisignKey& key, std::string_view file, std::string_view sig);

}  // namespace tovarix
