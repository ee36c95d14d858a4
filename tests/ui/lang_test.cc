#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"
#include "ui/catalog.h"

namespace tovarix {
namespace {

using testing::ScopedEnv;

// Every source pickLang and startupLang consult, cleared; restored at the end
// together with curLang.
class LangEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"TOVARIX_LANG", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) env_.unset(v);
  }
  void TearDown() override {
    curLang = oldLang_;
  }
  ScopedEnv env_;

 private:
  std::string oldLang_ = curLang;
};

TEST(KnownLang, NormalisesLocaleNamesAndTags) {
  struct Case {
    const char* tag;
    const char* want;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de"}, {"EN", "en"},           {"pt-BR", "pt"},       {"en_IE@euro", "en"},
      {"ru_RU.KOI8-R", "ru"}, {"ja_JP", "ja"},       {"ko", "ko"},          {"fr_CA@latin.x", "fr"},
      {"zh", "zh-CN"},       {"zh-Hans-CN", "zh-CN"}, {"zh_CN.GB18030", "zh-CN"}, {"zh_SG", "zh-CN"},
      {"zh_TW.Big5", "zh-TW"}, {"zh-HK", "zh-TW"},   {"zh-Hant", "zh-TW"},  {"zh-Hans-MO", "zh-TW"},
      {"ZH_tw", "zh-TW"},
      {"C", ""},             {"POSIX", ""},          {"nb-NO", ""},         {"sr-Latn-RS", ""},
      {"", ""},              {".UTF-8", ""},         {"@euro", ""},         {"eng", ""},
      {"zh-CN", "zh-CN"},    {"es-419", "es"},
  };
  for (const auto& c : cases) EXPECT_EQ(knownLang(c.tag), c.want) << c.tag;
}

TEST_F(LangEnv, PickLangTakesTheFirstKnownSourceInOrder) {
  struct Case {
    const char* name;
    const char* candidate;
    const char* tovarix;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
    const char* want;
  };
  // nullptr leaves the variable unset.
  const Case cases[] = {
      {"nothing anywhere", "", nullptr, nullptr, nullptr, nullptr, nullptr, "en"},
      {"candidate first", "ja", "de", "fr_FR", "es_ES", "ru_RU", "ko", "ja"},
      {"unknown candidate skipped", "C", "de", "fr_FR", nullptr, nullptr, nullptr, "de"},
      {"TOVARIX_LANG before LC_ALL", "", "pt", "fr_FR", nullptr, nullptr, nullptr, "pt"},
      {"LC_ALL before LC_MESSAGES", "", nullptr, "fr_FR.UTF-8", "es_ES", "ru_RU", nullptr, "fr"},
      {"LC_MESSAGES before LANG", "", nullptr, "C", "es_ES", "ru_RU", nullptr, "es"},
      {"LANG", "", "", "", "POSIX", "ru_RU.UTF-8", "ko", "ru"},
      {"system list last", "", "xx", "C.UTF-8", "C", "C", "nb_NO:zh_TW:de", "zh-TW"},
      {"empty list entries skipped", "", nullptr, nullptr, nullptr, "C", "::ko_KR:", "ko"},
      {"nothing known", "xx", "yy", "C", "POSIX", "C.UTF-8", "sr:nb", "en"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    auto put = [&env](const char* var, const char* v) { v ? env.set(var, v) : env.unset(var); };
    put("TOVARIX_LANG", c.tovarix);
    put("LC_ALL", c.lcAll);
    put("LC_MESSAGES", c.lcMessages);
    put("LANG", c.lang);
    put("LANGUAGE", c.language);
    EXPECT_EQ(pickLang(c.candidate), c.want) << c.name;
  }
}

TEST_F(LangEnv, StartupLanguageFollowsTheOrderOfSources) {
  struct Case {
    const char* name;
    const char* tovarix;  // nullptr: unset
    const char* saved;
    const char* lang;
    const char* wantLang;
    bool wantFirstRun;
  };
  const Case cases[] = {
      {"known TOVARIX_LANG wins over the saved one", "ko", "de", "fr_FR", "ko", false},
      {"unknown TOVARIX_LANG is ignored", "klingon", "de", "fr_FR", "de", false},
      {"saved language", nullptr, "zh-TW", "fr_FR", "zh-TW", false},
      {"unknown saved language: guessed", nullptr, "xx", "fr_FR.UTF-8", "fr", true},
      {"nothing anywhere: English, first run", nullptr, "", nullptr, "en", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    c.tovarix ? env.set("TOVARIX_LANG", c.tovarix) : env.unset("TOVARIX_LANG");
    c.lang ? env.set("LANG", c.lang) : env.unset("LANG");
    const langStart got = startupLang(c.saved);
    EXPECT_EQ(got.lang, c.wantLang) << c.name;
    EXPECT_EQ(got.firstRun, c.wantFirstRun) << c.name;
  }
}

}  // namespace
}  // namespace tovarix
