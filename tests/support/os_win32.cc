#include <stdlib.h>

#include <filesystem>
#include <random>

#include "support/os.h"

namespace tovarix::testing {

// The C runtime keeps its own copy of the environment, which getenv reads.
void setVar(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }

void unsetVar(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

std::string configHomeVar() { return "APPDATA"; }

std::string makeTempDir(std::string tmpl) {
  static std::mt19937 rng{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t at = tmpl.rfind("XXXXXX");
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = 0; i < 6; ++i) tmpl[at + i] = kLetters[rng() % (sizeof kLetters - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(tmpl, ec)) return tmpl;
  }
  return {};
}

}  // namespace tovarix::testing
