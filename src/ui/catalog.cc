#include "ui/catalog.h"

#include <string>
#include <unordered_map>

#include "core/build_settings.h"
#include "ui/catalog_data.h"

namespace tovarix {

const std::vector<std::string> langs = {"en", "zh-CN", "zh-TW", "ja", "ko", "es", "fr", "de", "pt", "ru"};
std::string curLang = "en";

namespace {

using textMap = std::unordered_map<std::string_view, std::string>;

std::string replaceAll(std::string s, std::string_view mark, std::string_view with) {
  for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + with.size()))
    s.replace(at, mark.size(), with);
  return s;
}

// The two server addresses are build-time values, filled in once.
std::string finishText(std::string_view stored) {
  std::string s(stored);
  s = replaceAll(std::move(s), kListHostMark, listHost);
  return replaceAll(std::move(s), kInstallURLMark, installURL);
}

std::unordered_map<std::string_view, textMap> buildCatalog() {
  std::unordered_map<std::string_view, textMap> all;
  for (const auto& table : catalogTables()) {
    auto& texts = all[table.code];
    for (const auto& m : table.texts) texts.emplace(m.key, finishText(m.text));
  }
  return all;
}

// Built on first use (thread-safe static), read-only afterwards.
const std::unordered_map<std::string_view, textMap>& catalog() {
  static const auto built = buildCatalog();
  return built;
}

const std::string* lookup(std::string_view lang, std::string_view key) {
  const auto& all = catalog();
  auto table = all.find(lang);
  if (table == all.end()) return nullptr;
  auto text = table->second.find(key);
  return text == table->second.end() ? nullptr : &text->second;
}

void appendArg(std::string& out, const MsgArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg))
    out += *s;
  else
    out += std::to_string(std::get<std::int64_t>(arg));
}

// Only %s and %d are placeholders; each takes the next argument in turn. A
// placeholder without an argument stays as written, and so does any other "%".
std::string format(std::string_view text, const std::vector<MsgArg>& args) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool placeholder = c == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd');
    if (placeholder && next < args.size()) {
      appendArg(out, args[next++]);
      ++i;
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view langName(std::string_view code) {
  for (const auto& table : catalogTables())
    if (table.code == code) return table.name;
  return {};
}

std::string Tv(std::string_view key, const std::vector<MsgArg>& args) {
  const std::string* text = lookup(curLang, key);
  if (!text) text = lookup("en", key);
  if (!text) return {};
  if (args.empty()) return *text;
  return format(*text, args);
}

}  // namespace tovarix
