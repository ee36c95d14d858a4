#include "ui/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "ui/catalog_data.h"

namespace tovarix {
namespace {

// Restores curLang, which every T call reads.
class CurLang {
 public:
  explicit CurLang(std::string code) : old_(curLang) { curLang = std::move(code); }
  ~CurLang() { curLang = old_; }

 private:
  std::string old_;
};

std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '%') out.emplace_back(text.substr(i, 2)), ++i;
  return out;
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

const langTable& english() { return catalogTables().front(); }

TEST(Catalog, TablesFollowTheLanguageOrder) {
  auto tables = catalogTables();
  ASSERT_EQ(tables.size(), langs.size());
  for (std::size_t i = 0; i < langs.size(); ++i) {
    EXPECT_EQ(tables[i].code, langs[i]);
    EXPECT_EQ(langName(langs[i]), tables[i].name);
  }
  EXPECT_EQ(langName("de"), "Deutsch");
  EXPECT_EQ(langName("xx"), "");
}

TEST(Catalog, EveryLanguageHasEveryKeyWithTheEnglishPlaceholders) {
  ASSERT_EQ(english().texts.size(), 65u);
  for (const auto& table : catalogTables()) {
    SCOPED_TRACE(std::string(table.code));
    ASSERT_EQ(table.texts.size(), english().texts.size());
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < table.texts.size(); ++i) {
      const auto& en = english().texts[i];
      const auto& m = table.texts[i];
      EXPECT_EQ(m.key, en.key) << "keys in the English order";
      EXPECT_TRUE(seen.insert(m.key).second) << "duplicate " << m.key;
      EXPECT_FALSE(m.text.empty()) << m.key;
      EXPECT_EQ(placeholders(m.text), placeholders(en.text)) << m.key << ": " << m.text;
    }
  }
}

// Symbols and names the reader must recognise in any language.
TEST(Catalog, TranslationsKeepSymbolsAndProductNames) {
  const std::string_view symbols[] = {"!", "×", "·", "*", "–", "✓"};
  const std::string_view names[] = {"DNS", "DoT", "DoH", "DoQ", "IPv4", "IPv6", "tovarix", "Ctrl-C",
                                    "--lang", "--update", kListHostMark, kInstallURLMark};
  for (const auto& table : catalogTables()) {
    for (std::size_t i = 0; i < table.texts.size(); ++i) {
      std::string_view en = english().texts[i].text, text = table.texts[i].text;
      for (auto s : symbols)
        EXPECT_EQ(count(text, s), count(en, s)) << table.code << " " << table.texts[i].key << " " << s;
      for (auto n : names)
        if (count(en, n) > 0) {
          EXPECT_GT(count(text, n), 0u) << table.code << " " << table.texts[i].key << " " << n;
        }
      // "Enter" names the key here; elsewhere it is the English verb.
      if (table.texts[i].key == "machine") {
        EXPECT_GT(count(text, "Enter"), 0u) << table.code;
      }
      EXPECT_FALSE(text.ends_with(" ") || text.starts_with(" ")) << table.code << " " << table.texts[i].key;
    }
  }
}

TEST(Catalog, SavedEndsWithTheColonOfItsScript) {
  for (const auto& code : langs) {
    CurLang lang(code);
    std::string saved = T("saved");
    bool fullWidth = code == "zh-CN" || code == "zh-TW" || code == "ja";
    EXPECT_EQ(saved.ends_with("："), fullWidth) << code << ": " << saved;
    EXPECT_TRUE(saved.ends_with("：") || saved.ends_with(":")) << code << ": " << saved;
  }
}

TEST(T, ReturnsStoredTextWithoutArgumentsAndFormatsWithThem) {
  CurLang lang("en");
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {T("again"), "To run the same test without the menu:"},
      {T("num"), "Enter a number from 1 to %d."},
      {T("num", 4), "Enter a number from 1 to 4."},
      {T("best", "Quad9", "DoH", "12.3", "40"), "Fastest: Quad9 over DoH, 12.3 ms (uncached 40 ms)"},
      // Arguments are inserted unchanged, even when they hold a "%".
      {T("system", "100%s"), "Current DNS 100%s"},
      // A missing argument leaves its placeholder as written.
      {T("head", "IPv4"), "IPv4 · resolvers: %d · rounds: %d"},
      {T("no_such_key"), ""},
      {T("no_such_key", 1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(T, FallsBackToEnglishForAnUnknownLanguage) {
  CurLang lang("xx");
  EXPECT_EQ(T("back"), "Back");
}

TEST(T, UsesTheCurrentLanguage) {
  CurLang lang("de");
  EXPECT_EQ(T("back"), "Zurück");
  EXPECT_EQ(T("num", 7), "Bitte eine Zahl von 1 bis 7 eingeben.");
}

TEST(T, HeadFillsFamilyThenResolversThenRoundsInEveryLanguage) {
  for (const auto& code : langs) {
    CurLang lang(code);
    std::string s = T("head", "IPv6", 12, 10);
    auto fam = s.find("IPv6"), count = s.find("12"), rounds = s.find("10");
    ASSERT_NE(fam, std::string::npos) << code << ": " << s;
    ASSERT_NE(count, std::string::npos) << code << ": " << s;
    ASSERT_NE(rounds, std::string::npos) << code << ": " << s;
    EXPECT_LT(fam, count) << code << ": " << s;
    EXPECT_LT(count, rounds) << code << ": " << s;
    EXPECT_EQ(s.find('%'), std::string::npos) << code << ": " << s;
  }
}

TEST(T, ServerAddressesAreFilledInEveryLanguage) {
  for (const auto& code : langs) {
    CurLang lang(code);
    std::string offline = T("offline_list"), perm = T("updPerm", "/usr/local/bin/tovarix");
    EXPECT_NE(offline.find(listHost), std::string::npos) << code << ": " << offline;
    EXPECT_NE(perm.find(std::string("curl -fsSL ") + std::string(installURL) + " | sh"), std::string::npos)
        << code << ": " << perm;
    EXPECT_NE(perm.find("/usr/local/bin/tovarix"), std::string::npos) << code << ": " << perm;
    EXPECT_EQ(offline.find('{'), std::string::npos) << code << ": " << offline;
  }
  CurLang lang("en");
  EXPECT_EQ(T("offline_list"), "Using the built-in resolver list (" + std::string(listHost) + " didn't answer).");
  EXPECT_EQ(T("updPerm", "/x"), "no permission to replace /x; run it with sudo, or install again: curl -fsSL " +
                                    std::string(installURL) + " | sh");
}

}  // namespace
}  // namespace tovarix
