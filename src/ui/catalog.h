#pragma once
// The message catalogue in ten languages and the choice of language.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarix {

/// The ten language codes in menu order.
extern const std::vector<std::string> langs;
/// A language's own name ("Deutsch"); empty for an unknown code.
std::string_view langName(std::string_view code);

/// Process-wide current language, one of langs. Only the command layer
/// sets it, while nothing else runs; everything below reads it through T.
extern std::string curLang;

/// One argument of a message: a text for "%s" or an integer for "%d".
using MsgArg = std::variant<std::string, std::int64_t>;
/// The text of key in curLang, formatted with args (unformatted when none).
std::string Tv(std::string_view key, const std::vector<MsgArg>& args);

inline MsgArg toMsgArg(const std::string& s) { return s; }
inline MsgArg toMsgArg(std::string_view s) { return std::string(s); }
inline MsgArg toMsgArg(const char* s) { return std::string(s); }
inline MsgArg toMsgArg(long n) { return static_cast<std::int64_t>(n); }  // int64_t is long or long long
inline MsgArg toMsgArg(int n) { return static_cast<std::int64_t>(n); }
inline MsgArg toMsgArg(long long n) { return static_cast<std::int64_t>(n); }
inline MsgArg toMsgArg(std::size_t n) { return static_cast<std::int64_t>(n); }

template <typename... A>
std::string T(std::string_view key, const A&... args) {
  std::vector<MsgArg> v;
  (v.push_back(toMsgArg(args)), ...);
  return Tv(key, v);
}

/// The language code a locale name or tag names, or empty.
std::string knownLang(std::string_view tag);
/// The first known language of: candidate, TOVARIX_LANG, LC_ALL, LC_MESSAGES,
/// LANG, the system's UI languages; "en" when none.
std::string pickLang(std::string_view candidate);
/// The language to start in and whether it was guessed rather than chosen.
struct langStart {
  std::string lang;
  bool firstRun = false;
};
/// From TOVARIX_LANG, the saved language, then pickLang (guessed).
langStart startupLang(std::string_view savedLang);

}  // namespace tovarix
