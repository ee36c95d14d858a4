#include "ui/config.h"

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platform/env.h"
#include "platform/read_file.h"

namespace tovarix {
namespace {

// The file holds three short fields; anything much larger is not ours.
constexpr std::size_t kConfigReadCap = 64 * 1024;
constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0644;

// The folder that holds path (path always has one: it is built as dir/tovarix/config.json).
std::string parentDir(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The value under key, matched without regard to letter case; an exact
// match wins over a case-folded one.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (lowerASCII(it.key()) == key) return &*it;
  return nullptr;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A JSON string literal. Invalid UTF-8 becomes U+FFFD so that the file
// always reads back.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = nextCodePoint(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp < 0x20)
          out += strf("\\u%04x", static_cast<unsigned>(cp));
        else
          appendUTF8(out, cp);
    }
  }
  return out + "\"";
}

std::string encodeConfig(const config& c) {
  std::vector<std::string> fields;
  if (!c.Lang.empty()) fields.push_back("  \"lang\": " + jsonString(c.Lang));
  if (!c.Latest.empty()) fields.push_back("  \"latest\": " + jsonString(c.Latest));
  if (c.CheckedAt != 0) fields.push_back("  \"checked_at\": " + std::to_string(c.CheckedAt));
  if (!c.History) fields.push_back("  \"history\": false");
  if (fields.empty()) return "{}\n";
  return "{\n" + joinText(fields, ",\n") + "\n}\n";
}

}  // namespace

std::string configPath() {
  std::string dir = userConfigDir();
  if (dir.empty()) return {};
  return dir + "/tovarix/config.json";
}

// Lenient on purpose: a damaged file must never stop the program, and each
// field that decodes is kept even when its neighbours do not.
config loadConfig() {
  config c;
  std::string path = configPath();
  if (path.empty()) return c;
  auto bytes = readFile(path, kConfigReadCap);
  if (!bytes) return c;
  auto doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return c;
  if (const auto* v = member(doc, "lang"); v && v->is_string()) c.Lang = v->get<std::string>();
  if (const auto* v = member(doc, "latest"); v && v->is_string()) c.Latest = v->get<std::string>();
  if (const auto* v = member(doc, "history"); v && v->is_boolean()) c.History = v->get<bool>();
  if (const auto* v = member(doc, "checked_at"); v && v->is_number_integer()) {
    // An unsigned value beyond the signed range does not fit the field.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return c;
    c.CheckedAt = v->get<std::int64_t>();
  }
  return c;
}

Status saveConfig(const config& c) {
  std::string path = configPath();
  if (path.empty()) return Err("no config directory");
  if (auto made = makeDirs(parentDir(path), kDirMode); !made) return made.error();
  return writeFileBytes(path, encodeConfig(c), kFileMode);
}

}  // namespace tovarix
