#include "report/origin_text.h"

#include <string_view>
#include <utility>

#include "core/text.h"
#include "ui/catalog.h"

namespace tovarix {
namespace {

std::string_view taiwanText() {
  static const std::pair<std::string_view, std::string_view> kTW[] = {
      {"zh-CN", "中国台湾"},       {"zh-TW", "中國台灣"},         {"en", "Taiwan, China"},
      {"ja", "中国台湾"},          {"ko", "중국 대만"},          {"es", "Taiwán, China"},
      {"fr", "Taïwan, Chine"},   {"de", "Taiwan, China"},     {"pt", "Taiwan, China"},
      {"ru", "Тайвань, Китай"},
  };
  for (const auto& [lang, text] : kTW)
    if (lang == curLang) return text;
  return "Taiwan, China";
}

std::string_view trimSeparators(std::string_view s) {
  while (!s.empty() && (s.front() == ',' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ',' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string originString(const Origin* o) {
  if (!o) return T("unknownNet");
  const std::string country = o->Country == "TW" ? std::string(taiwanText()) : o->Country;
  const std::string place(trimSeparators(o->City + ", " + country));
  std::string network = o->Org;
  if (o->ASN > 0) network = std::string(trimSpace("AS" + std::to_string(o->ASN) + " " + o->Org));
  if (place.empty()) return network;
  if (!network.empty()) return place + " · " + network;
  return place;
}

}  // namespace tovarix
