// Feeds the option parser argument lists cut from the input at NUL bytes, and
// the number and duration readers the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '\0') {
      args.emplace_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  auto opts = tovarix::parseCliOpts(args);
  if (!opts && opts.error().text.empty()) std::abort();

  // A number that parses must read back the same from its decimal form.
  if (auto n = tovarix::parseInt64(in)) {
    auto again = tovarix::parseInt64(std::to_string(*n));
    if (!again || *again != *n) std::abort();
  }
  // Same for durations, written in nanoseconds.
  if (auto d = tovarix::parseDuration(in)) {
    auto again = tovarix::parseDuration(std::to_string(*d) + "ns");
    if (*d != 0 && (!again || *again != *d)) std::abort();
  }
  return 0;
}
