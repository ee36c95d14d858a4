#pragma once
// Strict base64 decoding for the texts discovery reads (stamps, signatures).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovarix {

enum class b64Alphabet { standard, url };

/// The bytes of text; nullopt on a character outside the alphabet, a length
/// no encoder makes, or padding where it does not belong. The standard
/// alphabet takes optional "=" padding; the URL one takes none.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, b64Alphabet alphabet);

}  // namespace tovarix
