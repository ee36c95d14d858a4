// Feeds arbitrary bytes to the stamp parser, both as text and as a payload
// behind "sdns://" (so the fuzzer works on the record, not on base64): it
// must return a stamp or an error, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "roster/stamp.h"
#include "support/stamp_encoder.h"

namespace {

std::string asStamp(const std::uint8_t* data, std::size_t size) {
  return tovarix::testing::stampText({std::vector<std::uint8_t>(data, data + size)});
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
