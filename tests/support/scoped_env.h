#pragma once
// Sets or unsets environment variables for one test and puts the old values
// back when it ends.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/os.h"

namespace tovarix::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setVar(it->first, *it->second);
      else
        unsetVar(it->first);
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setVar(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetVar(name);
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tovarix::testing
