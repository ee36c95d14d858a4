/*
 * Decodes base64 by shifting six bits a character into an accumulator and taking a byte off the
 * top as soon as eight are there. sextet maps each character, and one it does not know fails the
 * whole text.
 */
#include "roster/base64.h"

namespace tovarix {
namespace {

int sextet(char c, b64Alphabet a) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (a == b64Alphabet::url ? '-' : '+')) return 62;
  if (c == (a == b64Alphabet::url ? '_' : '/')) return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, b64Alphabet alphabet) {
  if (alphabet == b64Alphabet::standard && text.size() % 4 == 0) {
    // At most two padding characters, only at the end.
    for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) text.remove_suffix(1);
  }
  // A lone last character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = sextet(c, alphabet);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the unwritten bits: "QQ" is 16 and 16, so 0x41 goes out and four zero bits
      // stay.
      acc &= (1u << bits) - 1;
    }
  }
  // Left-over bits must be zero, so one text has one meaning.
  if (acc != 0) return std::nullopt;
  return out;
}

}  // namespace tovarix
