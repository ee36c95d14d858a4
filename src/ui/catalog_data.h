#pragma once
// The stored catalogue tables, for the catalogue itself and its tests.
#include <span>
#include <string_view>

namespace tovarix {

struct msgText {
  std::string_view key;
  std::string_view text;
};

struct langTable {
  std::string_view code;
  std::string_view name;  // the language's own name
  std::span<const msgText> texts;
};

/// Markers in stored texts that stand for build-time addresses.
inline constexpr std::string_view kListHostMark = "{listHost}";
inline constexpr std::string_view kInstallURLMark = "{installURL}";

/// The ten tables in menu order, English first, texts as stored (markers
/// not yet replaced).
std::span<const langTable> catalogTables();

}  // namespace tovarix
