// Feeds arbitrary bytes to the list parser: it must return a list or an
// error, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "roster/list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto l = tovarix::parseList(std::string_view(reinterpret_cast<const char*>(data), size));
  if (l) {
    // Touch what the listing reads so that a half-built record would show.
    tovarix::StringWriter out;
    tovarix::printList(out, **l);
  }
  return 0;
}
