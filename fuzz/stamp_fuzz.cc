// Feeds arbitrary bytes to the stamp parser, both as text and as a payload
// behind "sdns://" (so the fuzzer works on the record, not on base64): it
// must return a stamp or an error, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "roster/stamp.h"

namespace {

std::string asStamp(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "sdns://";
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlpha[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlpha[(acc << (6 - bits)) & 63];
  return out;
}

void check(std::string_view text) {
  auto s = tovarix::parseStamp(text);
  if (!s) return;
  // Texts are printable ASCII without spaces; touch every field.
  std::size_t n = s->addr.size() + s->host.size() + s->path.size() + s->hashes.size();
  for (const auto& b : s->bootstrap) n += b.size();
  for (char c : s->addr + s->host + s->path) {
    if (c <= 0x20 || c >= 0x7f) __builtin_trap();
  }
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  check(asStamp(data, size));
  return 0;
}
