// Feeds arbitrary bytes to the reader of an earlier report (--compare takes
// any file a user names): it must return the run or an error, never crash,
// hang or read out of bounds, and what it returns must be usable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/earlier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto run = tovarix::parseEarlier(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!run) return 0;
  // Touch what the comparison reads: the fastest then, and a match and a
  // change for a target shaped like each earlier one.
  (void)run->fastest();
  bool system = false;
  for (const auto& e : run->targets) {
    // Both ways of matching: by id, and for the machine's own resolvers by address.
    tovarix::resolver r;
    r.ID = e.resolver;
    r.Group = system ? std::string(tovarix::kSystemGroup) : "global";
    system = !system;
    tovarix::target t;
    t.r = &r;
    t.proto = e.proto;
    t.ip = e.address;
    t.cached = {1'000'000, 2'000'000};
    t.up = true;
    (void)run->find(t);
    (void)tovarix::changeOf(*run, t);
  }
  return 0;
}
