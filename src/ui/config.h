#pragma once
// The settings file: language choice, the last update lookup and whether
// runs are kept.
#include <cstdint>
#include <string>

#include "core/result.h"

namespace tovarix {

struct config {
  std::string Lang;            // "lang"
  std::string Latest;          // "latest"
  std::int64_t CheckedAt = 0;  // "checked_at", Unix seconds
  bool History = true;         // "history": false keeps no runs; written only when false
};

/// Full path of config.json, or empty when there is no configuration folder.
std::string configPath();
/// Never fails: anything missing or undecodable gives empty fields.
config loadConfig();
/// Writes the whole record (folder 0755, file 0644).
Status saveConfig(const config& c);

}  // namespace tovarix
