// Release executables carry the C++ runtime statically, and its random_device
// asks glibc 2.36 for arc4random; Ubuntu 22.04 has 2.35. This definition,
// linked only into those executables, takes the kernel's random source
// instead, which every glibc since 2.25 offers.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) __builtin_trap();  // no randomness: nothing safe to return
  }
  return v;
}
