/*
 * Maps locale names and language tags to a catalogue code and picks the language of a run.
 * knownLang does the matching; pickLang and startupLang differ in where they look, and startupLang
 * also reports whether the result was guessed.
 */
#include <algorithm>
#include <string>

#include "core/text.h"
#include "platform/env.h"
#include "ui/catalog.h"

namespace tovarix {

// Locale names (de_DE.UTF-8, en_IE@euro) and language tags (zh-Hant-TW) both
// come down to one of the ten codes.
std::string knownLang(std::string_view tag) {
  std::string_view s = tag.substr(0, tag.find('.'));
  s = s.substr(0, s.find('@'));
  std::string t = lowerASCII(s);
  std::replace(t.begin(), t.end(), '_', '-');
  if (t.empty()) return {};
  if (t.starts_with("zh")) {
    for (std::string_view trad : {"tw", "hk", "mo", "hant"})
      if (t.find(trad) != std::string::npos) return "zh-TW";
    return "zh-CN";
  }
  // "de_DE.UTF-8" has become "de-de" by now, so the base is "de".
  std::string base = t.substr(0, t.find('-'));
  for (const auto& code : langs)
    if (code == base) return code;
  return {};
}

std::string pickLang(std::string_view candidate) {
  if (auto code = knownLang(candidate); !code.empty()) return code;
  for (const char* var : {"TOVARIX_LANG", "LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto code = knownLang(getEnv(var)); !code.empty()) return code;
  for (const auto& tag : uiLangs())
    if (auto code = knownLang(tag); !code.empty()) return code;
  return "en";
}

langStart startupLang(std::string_view savedLang) {
  if (auto code = knownLang(getEnv("TOVARIX_LANG")); !code.empty()) return {code, false};
  if (auto saved = knownLang(savedLang); !saved.empty()) return {saved, false};
  // TOVARIX_LANG has already failed here, so pickLang's result comes from LC_ALL or a later
  // source.
  return {pickLang(""), true};
}

}  // namespace tovarix
