// Feeds arbitrary bytes to the minisign readers: the whole input as a public
// key, and split at the first NUL into a file and its signature checked with
// a fixed key. Either must return a value or an error, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/build_settings.h"
#include "roster/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)tovarix::parseMinisignKey(in);
  static const auto key = tovarix::parseMinisignKey(tovarix::dnscryptKey);
  if (!key) __builtin_trap();
  auto cut = in.find('\0');
  if (cut == std::string_view::npos) return 0;
  (void)tovarix::verifyMinisign(*key, in.substr(0, cut), in.substr(cut + 1));
  return 0;
}
