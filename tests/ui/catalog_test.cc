/*
 * Checks the translated texts from two sides. Some tests read the raw tables and hold each
 * language against the English one: same keys, same placeholders, same symbols. The others call T,
 * which reads the global curLang, so they switch the language with a CurLang object that puts the
 * old one back at the end of its scope. kPrintedLines rebuilds the lines the program prints and
 * feeds the two width tests. A new message therefore needs a text in every table, a new total in
 * the key test and a row in kPrintedLines.
 */
#include "ui/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/result.h"
#include "core/text.h"
#include "ui/catalog_data.h"

namespace tovarix {
namespace {

// Restores curLang, which every T call reads.
class CurLang {
 public:
  // The initializer list runs before the body, so old_ holds the previous language by the time
  // curLang is overwritten. Nested objects unwind in reverse order, each putting back what it
  // found.
  explicit CurLang(std::string code) : old_(curLang) { curLang = std::move(code); }
  ~CurLang() { curLang = old_; }

 private:
  std::string old_;
};

// Collects each "%" together with the character after it, in text order. The extra ++i steps over
// that character, so "%%d" gives just "%%" and not a false "%d" as well. Writing the bound as i +
// 1 < size() keeps an empty text from wrapping the unsigned size, and leaves out a lone "%" at the
// very end.
std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '%') out.emplace_back(text.substr(i, 2)), ++i;
  return out;
}

// Counts matches that don't overlap, since the search resumes behind the previous match. Matching
// is by bytes, which is sound for UTF-8 symbols such as "×", and it finds parts of words too:
// "DoH3" counts as a "DoH". The string looked for must not be empty, or the search would never
// move on.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The yardstick for the comparisons below is simply the first table. Moving another language to
// the front would make that one the reference without any compile error.
const langTable& english() { return catalogTables().front(); }

TEST(Catalog, TablesFollowTheLanguageOrder) {
  auto tables = catalogTables();
  // An ASSERT, because the loop indexes tables by positions in langs and must not start when the
  // two lengths differ.
  ASSERT_EQ(tables.size(), langs.size());
  for (std::size_t i = 0; i < langs.size(); ++i) {
    EXPECT_EQ(tables[i].code, langs[i]);
    EXPECT_EQ(langName(langs[i]), tables[i].name);
  }
  EXPECT_EQ(langName("de"), "Deutsch");
  // A code that no table has gives an empty name and not the code itself.
  EXPECT_EQ(langName("xx"), "");
}

TEST(Catalog, EveryLanguageHasEveryKeyWithTheEnglishPlaceholders) {
  // The total is pinned on purpose: adding or removing a message must change this number too.
  // Without it, a key dropped from all the tables at once would still leave them equal to each
  // other and pass the comparisons below.
  ASSERT_EQ(english().texts.size(), 189u);
  for (const auto& table : catalogTables()) {
    // The checks below print a key but not the language; the trace adds the table's code to their
    // failure messages.
    SCOPED_TRACE(std::string(table.code));
    // Stops before the loop if the lengths differ, as english().texts is read at the same index as
    // this table's texts.
    ASSERT_EQ(table.texts.size(), english().texts.size());
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < table.texts.size(); ++i) {
      const auto& en = english().texts[i];
      const auto& m = table.texts[i];
      EXPECT_EQ(m.key, en.key) << "keys in the English order";
      // insert() reports false in second when the key is already there, so a repeated key fails at
      // its second appearance.
      EXPECT_TRUE(seen.insert(m.key).second) << "duplicate " << m.key;
      EXPECT_FALSE(m.text.empty()) << m.key;
      // The lists are compared in order, not as sets. T fills placeholders by position, so a
      // translation with "%d … %s" where English has "%s … %d" would receive its arguments in the
      // wrong places. It follows that a translator can't reorder placeholders of different kinds
      // and has to word the sentence around the English sequence.
      EXPECT_EQ(placeholders(m.text), placeholders(en.text)) << m.key << ": " << m.text;
    }
  }
}

// Every failure step and kind a report can show has its text in every
// language, and the language's own where the words differ from English.
TEST(Catalog, EveryFailureStepAndKindHasItsText) {
  std::vector<std::string> keys;
  for (auto s : {FailStep::lookup, FailStep::connect, FailStep::tls, FailStep::http, FailStep::query})
    keys.push_back("fs_" + std::string(failStepId(s)));
  // Walks the enum through its integer values, so a new kind is picked up without touching this
  // test as long as it stands between noRoute and other. One added after other would go unchecked.
  // The steps above are listed by name and need a new entry by hand.
  for (int k = static_cast<int>(FailKind::noRoute); k <= static_cast<int>(FailKind::other); ++k)
    keys.push_back("fk_" + std::string(failKindId(static_cast<FailKind>(k))));
  for (const auto& table : catalogTables()) {
    SCOPED_TRACE(std::string(table.code));
    std::size_t translated = 0;
    for (const auto& key : keys) {
      auto it = std::find_if(table.texts.begin(), table.texts.end(), [&](const auto& m) { return m.key == key; });
      ASSERT_NE(it, table.texts.end()) << key;
      // No end check is needed here. The first table in the outer loop is english() itself, so the
      // ASSERT_NE above has already found each of these keys in it before another table is
      // compared.
      auto en = std::find_if(english().texts.begin(), english().texts.end(), [&](const auto& m) { return m.key == key; });
      if (it->text != en->text) ++translated;
    }
    // TLS, HTTP and the like stay; the words around them do not.
    if (table.code != "en") {
      // Strictly greater than size minus four, so at most three texts may read the same as in
      // English. With 20 keys, for example, 17 would have to differ; a fourth untranslated one
      // fails.
      EXPECT_GT(translated, keys.size() - 4);
    }
  }
}

// The keys named as that language's keyboards label them.
std::string_view enterKey(std::string_view code) { return code == "fr" ? "Entrée" : "Enter"; }
// German keyboards print "Strg" on the control key, so the text must say that there; the other
// languages are held to the "Ctrl-C" spelling, hyphen included.
std::string_view quitKeys(std::string_view code) { return code == "de" ? "Strg+C" : "Ctrl-C"; }

// Symbols and names the reader must recognise in any language.
TEST(Catalog, TranslationsKeepSymbolsAndProductNames) {
  // These must occur exactly as often as in the English text. A symbol that a translation adds
  // fails just like one it loses, so an extra exclamation mark in a friendly sentence is caught as
  // well.
  const std::string_view symbols[] = {"!", "×", "·", "*", "–", "✓"};
  // The two marks at the end are placeholders of another sort: T puts the list's host and the
  // install address in their place. A translation that lost one would print its sentence without
  // the address.
  const std::string_view names[] = {"DNS",    "DoT",    "DoH",      "DoQ",         "IPv4",
                                    "IPv6",   "tovarix", "--lang", "--update", kListHostMark,
                                    kInstallURLMark};
  for (const auto& table : catalogTables()) {
    for (std::size_t i = 0; i < table.texts.size(); ++i) {
      std::string_view en = english().texts[i].text, text = table.texts[i].text;
      for (auto s : symbols)
        EXPECT_EQ(count(text, s), count(en, s)) << table.code << " " << table.texts[i].key << " " << s;
      for (auto n : names)
        if (count(en, n) > 0) {
          // Looser than the symbol check: a translation may repeat a name or use it less often
          // than English does, as long as it appears at least once where English has it.
          EXPECT_GT(count(text, n), 0u) << table.code << " " << table.texts[i].key << " " << n;
        }
      // This message tells the reader which keys to press, so it is also checked for the key names
      // of its own language, which the English text can't supply.
      if (table.texts[i].key == "machine") {
        EXPECT_GT(count(text, enterKey(table.code)), 0u) << table.code;
        EXPECT_GT(count(text, quitKeys(table.code)), 0u) << table.code;
      }
      // The code that prints a message adds the spaces around it, as the rows of kPrintedLines
      // show. A space stored in the text would double up or shift the line.
      EXPECT_FALSE(text.ends_with(" ") || text.starts_with(" ")) << table.code << " " << table.texts[i].key;
    }
  }
}

// ---- line widths ----

// Values as a real run fills them: a router as the machine's resolver, one
// resolver more than the built-in list holds, both address families.
constexpr std::string_view kVersion = "0.2.3";
// The group rows below use 13, 3 and 16 resolvers, which makes 32 in the built-in list; the
// machine's own resolver is the 33rd.
constexpr int kResolvers = 33;
std::string systemName() { return T("system", "192.168.178.1"); }
// The menu prefix uses five of the 80 columns and leaves 75 for the text. The bullet below uses
// two and leaves 78.
std::string item(const std::string& text) { return "  1) " + text; }
std::string bullet(const std::string& text) { return "› " + text; }
// In English this ends in " [0 = Back]: ", so the width of a menu prompt also depends on how long
// the translation of "back" is.
std::string prompt(const std::string& text) { return text + " [0 = " + T("back") + "]: "; }

// The trend's title line as --history prints it.
std::string trendTitle(const std::string& network) { return T("tr_title", network, "2026-11-18", "2026-12-18", 1234); }

// A failure as the -v line ends with it.
std::string failLine(const char* step, const std::string& kind) { return T(step) + ": " + kind; }

// Every message on the line it is printed on, with the marks and indents
// the program puts around it.
struct PrintedLine {
  // Names the message the row accounts for, in the coverage check and in failure messages. What
  // gets measured is decided by the T calls in line alone, so the two have to be changed together.
  std::string_view key;
  // A function and not a finished string, because the text must be built anew after each change of
  // curLang. A lambda without captures converts to this pointer type, so a row can't hold state of
  // its own and uses the constants and helpers above.
  std::string (*line)();
};

// Each English key except updYes needs at least one row here. A key may have several rows when
// different arguments matter, as vd_blocked does, and a message that never stands alone is shown
// inside its whole line: x_no_answer, for instance, is also measured within disc_left. Arguments
// should be about as wide as a real run can make them, since a short sample would let a
// translation pass that wraps in use. Keys starting with busy_, vd_, nx_best or edge_ are also
// held to 80 columns in English and counted by the notices test further down.
const PrintedLine kPrintedLines[] = {
    {"system", [] { return systemName(); }},
    {"head", [] { return "tovarix " + std::string(kVersion) + " · " + T("head", "IPv6", kResolvers, 20); }},
    {"w_intercept", [] { return "! " + T("w_intercept"); }},
    {"w_inject", [] { return "! " + T("w_inject"); }},
    {"c_dns", [] { return T("c_dns"); }},
    {"c_uncached", [] { return T("c_uncached"); }},
    {"nx_rewrite", [] { return T("nx_rewrite"); }},
    {"v_head", [] { return "  " + T("v_head"); }},
    {"legend", [] { return T("legend", 20, "www.wikipedia.org, www.amazon.com, www.qq.com"); }},
    {"legend_star", [] { return T("legend_star"); }},
    {"offline_list", [] { return T("offline_list"); }},
    {"none_up", [] { return T("none_up"); }},
    {"best", [] { return bullet(T("best", "Cloudflare", "DoH", "12", "45")); }},
    {"best_enc", [] { return bullet(T("best_enc", "Cloudflare", "DoH", "12")); }},
    {"nx_best", [] { return bullet(T("nx_best", "Cloudflare", "Quad9", "DoH3", "12.3")); }},
    {"nx_best_only", [] { return bullet(T("nx_best_only", "Cloudflare")); }},
    {"vs_system", [] { return bullet(T("vs_system", systemName(), "25", "Cloudflare", "13")); }},
    {"system_ok", [] { return bullet(T("system_ok", systemName(), "12")); }},
    {"hint_plain", [] { return "  " + T("hint_plain", "1.1.1.1, 1.0.0.1"); }},
    {"hint_dot", [] { return "  " + T("hint_dot", "one.one.one.one"); }},
    {"hint_doh", [] { return "  " + T("hint_doh", "https://dns.google/dns-query"); }},
    {"hint_doq", [] { return "  " + T("hint_doq", "quic://dns.quad9.net"); }},
    {"hint_doh3", [] { return "  " + T("hint_doh3", "https://dns.google/dns-query"); }},
    {"machine", [] { return T("machine", "IPv4 + IPv6"); }},
    {"what", [] { return bullet(T("what")); }},
    {"langItem", [] { return item(T("langItem") + " / Language"); }},
    {"choice", [] { return T("choice") + " [1]: "; }},
    {"num", [] { return "  " + T("num", 10); }},
    {"pickErr", [] { return "  " + T("pickErr", 5); }},
    {"ip", [] { return bullet(T("ip")); }},
    {"v4", [] { return item(T("v4")); }},
    {"quick", [] { return item(T("quick")); }},
    {"std", [] { return item(T("std")); }},
    {"precise", [] { return item(T("precise")); }},
    {"again", [] { return T("again"); }},
    {"langSaved", [] { return "✓ " + T("langSaved", langName(curLang)); }},
    {"from", [] { return T("from") + " " + T("unknownNet"); }},
    {"unknownNet", [] { return T("from") + " " + T("unknownNet"); }},
    {"back", [] { return item(T("back")); }},
    {"exit", [] { return item(T("exit")); }},
    {"saved", [] { return T("saved") + " /home/anna/tovarix-20261215-0652.md"; }},
    {"saveQ", [] { return bullet(T("saveQ")); }},
    {"saveNo", [] { return item(T("saveNo")); }},
    {"updAsk", [] { return "↑ " + T("updAsk", "0.2.4", kVersion) + " [Y/n] "; }},
    {"updNote", [] { return T("updNote", "0.2.4"); }},
    {"updDone", [] { return "✓ " + T("updDone", "0.2.4"); }},
    {"updLatest", [] { return T("updLatest", kVersion); }},
    {"updFail", [] { return "tovarix: " + T("updFail", "no release information"); }},
    {"updPerm", [] { return "tovarix: " + T("updPerm", "/usr/local/bin/tovarix"); }},
    {"updRestart", [] { return T("updRestart"); }},
    {"title", [] { return T("title", kVersion, kResolvers); }},
    {"all", [] { return item(T("all", kResolvers)); }},
    {"byGroup", [] { return item(T("byGroup")); }},
    {"byProto", [] { return item(T("byProto")); }},
    {"pickGroup", [] { return prompt(T("pickGroup")); }},
    {"pickProto", [] { return prompt(T("pickProto")); }},
    {"g_global", [] { return item(T("g_global", 13)); }},
    {"g_cn", [] { return item(T("g_cn", 3)); }},
    {"g_region", [] { return item(T("g_region", 16)); }},
    {"v6", [] { return item(T("v6")); }},
    {"rounds", [] { return bullet(T("rounds")); }},
    {"took", [] { return T("took", "1m23s", T("builtin")); }},
    {"p_udp", [] { return item("UDP  " + T("p_udp")); }},
    {"p_tcp", [] { return item("TCP  " + T("p_tcp")); }},
    {"p_dot", [] { return item("DoT  " + T("p_dot")); }},
    {"p_doh", [] { return item("DoH  " + T("p_doh")); }},
    {"p_doq", [] { return item("DoQ  " + T("p_doq")); }},
    {"p_doh3", [] { return item("DoH3  " + T("p_doh3")); }},
    {"builtin", [] { return T("builtin"); }},
    {"c_change", [] { return T("c_change"); }},
    {"tie", [] { return bullet(T("tie", "Cloudflare", "Google")); }},
    {"cmp_changed", [] { return bullet(T("cmp_changed", "Cloudflare", "DoH")); }},
    // Fields of the -v lines, which are wider than any terminal anyway.
    {"v_split", [] { return T("v_split", "12", "0.4"); }},
    {"v_network", [] { return T("v_network", "12"); }},
    {"v_alt_h3", [] { return T("v_alt_h3"); }},
    {"busy_stamped", [] { return bullet(T("busy_stamped", "120")); }},
    {"busy_unstamped", [] { return bullet(T("busy_unstamped", "120")); }},
    // Failures at the end of a -v line.
    {"fs_lookup", [] { return failLine("fs_lookup", T("fk_timed_out")); }},
    {"fs_connect", [] { return failLine("fs_connect", T("fk_timed_out")); }},
    {"fs_tls", [] { return failLine("fs_tls", T("fk_timed_out")); }},
    {"fs_http", [] { return failLine("fs_http", T("fk_timed_out")); }},
    {"fs_query", [] { return failLine("fs_query", T("fk_timed_out")); }},
    {"fk_no_route", [] { return failLine("fs_connect", T("fk_no_route") + " (dns.example)"); }},
    {"fk_timed_out", [] { return failLine("fs_connect", T("fk_timed_out") + " (dns.example)"); }},
    {"fk_refused", [] { return failLine("fs_connect", T("fk_refused") + " (dns.example)"); }},
    {"fk_reset", [] { return failLine("fs_connect", T("fk_reset") + " (dns.example)"); }},
    {"fk_closed", [] { return failLine("fs_connect", T("fk_closed") + " (dns.example)"); }},
    {"fk_cert_untrusted", [] { return failLine("fs_connect", T("fk_cert_untrusted") + " (dns.example)"); }},
    {"fk_cert_name", [] { return failLine("fs_connect", T("fk_cert_name") + " (dns.example)"); }},
    {"fk_tls_alert", [] { return failLine("fs_connect", T("fk_tls_alert") + " (dns.example)"); }},
    {"fk_tls_other", [] { return failLine("fs_connect", T("fk_tls_other") + " (dns.example)"); }},
    {"fk_alpn", [] { return failLine("fs_connect", T("fk_alpn") + " (dns.example)"); }},
    {"fk_quic_error", [] { return failLine("fs_connect", T("fk_quic_error") + " (dns.example)"); }},
    {"fk_reply_rejected", [] { return failLine("fs_connect", T("fk_reply_rejected") + " (dns.example)"); }},
    {"fk_other", [] { return failLine("fs_connect", T("fk_other") + " (dns.example)"); }},
    {"fk_http_status", [] { return failLine("fs_http", T("fk_http_status", "403")); }},
    // Texts of the web page: never on a terminal, but short all the same.
    {"h_summary", [] { return T("h_summary"); }},
    {"h_ranking", [] { return T("h_ranking"); }},
    {"h_samples", [] { return T("h_samples"); }},
    {"h_key_cached", [] { return T("h_key_cached"); }},
    {"h_key_uncached", [] { return T("h_key_uncached"); }},
    {"h_key_median", [] { return T("h_key_median"); }},
    {"h_key_p90", [] { return T("h_key_p90"); }},
    {"h_stats", [] { return T("h_stats", "12", "25", "48"); }},
    {"h_handshakes", [] { return T("h_handshakes"); }},
    // The verdict lines of the summary, with the widest figures a run gives.
    {"vd_blocked", [] { return bullet(T("vd_blocked", "DoT (TCP 853)", 14, 12, "UDP")); }},
    // DoH3 only where the list marks it: three resolvers in the built-in list.
    {"vd_blocked", [] { return bullet(T("vd_blocked", "DoH3 (UDP 443)", 9, 9, "UDP")); }},
    {"vd_refused", [] { return bullet(T("vd_refused", "DNS (TCP 53)", 14, 12, "UDP")); }},
    {"vd_filtered", [] { return bullet(T("vd_filtered", "dns-filtered.example", 13)); }},
    {"vd_works", [] { return bullet(T("vd_works", "DoH (TCP 443)", "Cloudflare", "12.3")); }},
    // The note under a table narrowed to the terminal, and its short header.
    {"c_unc_short", [] { return T("c_unc_short"); }},
    {"nw_names", [] { return T("nw_names", "Current DNS 10.255.255.53"); }},
    {"nw_left", [] { return T("nw_left", "ECS, DNSSEC"); }},
    {"nw_fit", [] { return T("nw_fit", T("c_unc_short") + " = " + T("c_uncached")); }},
    // Discovery: the summary's lines, the progress line (a 24-cell bar before it), the menu.
    {"disc_line", [] { return bullet(T("disc_line", 10, "4,849", "148", "3,120")); }},
    {"disc_open", [] { return "    " + T("disc_open"); }},
    {"disc_cap", [] { return "    " + T("disc_cap"); }},
    {"disc_left", [] { return "    " + T("disc_left", "1,204 " + T("x_no_answer") + ", 310 " + T("x_refused")); }},
    {"x_no_answer", [] { return T("x_no_answer"); }},
    {"x_refused", [] { return T("x_refused"); }},
    {"x_servfail", [] { return "    " + T("disc_left", "12 " + T("x_servfail") + ", 80 " + T("x_rewrite")); }},
    {"x_rewrite", [] { return T("x_rewrite"); }},
    {"x_bad_reply", [] { return "    " + T("disc_left", "3 " + T("x_bad_reply") + ", 40 " + T("x_tls")); }},
    {"x_tls", [] { return T("x_tls"); }},
    {"x_no_address", [] { return "    " + T("disc_left", "2 " + T("x_no_address") + ", 9 " + T("x_not_screened")); }},
    {"x_not_screened", [] { return T("x_not_screened"); }},
    {"x_cut", [] { return "    " + T("disc_left", "2,100 " + T("x_cut") + ", 41 " + T("x_eliminated")); }},
    {"x_eliminated", [] { return T("x_eliminated"); }},
    {"x_unsupported", [] { return "    " + T("disc_left", "436 " + T("x_unsupported") + ", 3 " + T("x_unreadable")); }},
    {"x_unreadable", [] { return T("x_unreadable"); }},
    {"num_sep", [] { return T("num_sep"); }},
    {"p_screen", [] { return "  " + std::string(24, '-') + " " + T("p_screen", "1,234", "4,849", "1,001"); }},
    {"p_race", [] { return "  " + std::string(24, '-') + " " + T("p_race", 12, "1,001"); }},
    {"m_discover", [] { return item(T("m_discover")); }},
    {"m_source", [] { return T("m_source") + " [dnscrypt]: "; }},
    {"h_race", [] { return T("h_race"); }},
    {"h_race_note", [] { return T("h_race_note"); }},
    {"pressEnter", [] { return T("pressEnter"); }},
    // The edge check: the table's column and its legend, the summary's two
    // lines with the widest figures a run gives, the -v lines, the web page.
    {"c_edge", [] { return T("c_edge"); }},
    {"legend_edge", [] { return T("legend_edge"); }},
    {"edge_far", [] { return bullet(T("edge_far", "180", "Cloudflare", "12")); }},
    {"edge_web", [] { return bullet(T("edge_web", "Cloudflare", "DoH3", "123")); }},
    {"eh_blocked", [] { return T("eh_blocked"); }},
    {"eh_not_public", [] { return T("eh_not_public"); }},
    {"eh_no_answer", [] { return T("eh_no_answer"); }},
    {"eh_error", [] { return T("eh_error") + " (connect: connection refused)"; }},
    {"v_edge_head", [] { return "  " + T("v_edge_head"); }},
    {"v_edge_base", [] { return T("v_edge_base"); }},
    {"h_edge", [] { return T("h_edge"); }},
    {"h_edge_note", [] { return T("h_edge_note"); }},
    {"h_key_lookup", [] { return T("h_key_lookup"); }},
    {"h_key_edge", [] { return T("h_key_edge"); }},
    {"h_edge_stats", [] { return T("h_edge_stats", "12", "180", "552"); }},
    {"h_edge_base", [] { return T("h_edge_base", "www.cloudflare.com", "5.0"); }},
    // The history's trend: the title, the line for no runs (the how-to and
    // the failed runs continue lines of their own), the table's header, the
    // summary, the web page.
    {"p_download", [] { return "  " + T("p_download", "12.3 MiB"); }},
    {"p_download_of", [] { return "  " + T("p_download_of", "12.3 MiB", "40.0 MiB"); }},
    {"h_pruned", [] { return T("h_pruned", "122.2 MB", "98.1 MB", 90); }},
    {"h_prune_none", [] { return T("h_prune_none"); }},
    {"h_reset", [] { return T("h_reset", "/home/someone/.local/state/tovarix/history.sqlite.bad-20261218-101500"); }},
    {"h_reset_none", [] { return T("h_reset_none"); }},
    {"tr_all_networks", [] { return trendTitle(T("tr_all_networks")); }},
    {"tr_title", [] { return trendTitle("Home WiFi"); }},
    {"tr_failed", [] { return trendTitle("Home WiFi") + " · " + T("tr_failed", 12); }},
    {"tr_empty", [] { return T("tr_empty", "Home WiFi", "2026-11-18", "2026-12-18") + " " + T("tr_how"); }},
    {"tr_empty_ever", [] { return T("tr_empty_ever", "Home WiFi") + " " + T("tr_how"); }},
    {"tr_empty_failed", [] { return T("tr_empty_ever", "Home WiFi") + " " + T("tr_empty_failed", 12); }},
    {"tr_how", [] { return T("tr_empty_ever", "Home WiFi") + " " + T("tr_how"); }},
    {"tc_proto", [] { return T("tc_proto"); }},
    {"tc_runs", [] { return T("tc_runs"); }},
    {"tc_median", [] { return T("tc_median"); }},
    {"tc_fastest", [] { return T("tc_fastest"); }},
    {"tc_rank", [] { return T("tc_rank"); }},
    {"tc_lost", [] { return T("tc_lost"); }},
    {"tc_best", [] { return T("tc_best"); }},
    {"tc_worst", [] { return T("tc_worst"); }},
    {"tc_latest", [] { return T("tc_latest"); }},
    {"tr_legend", [] { return T("tr_legend"); }},
    {"tr_usual", [] { return bullet(T("tr_usual", "Cloudflare", 140, 720, "19", "17", "22")); }},
    {"tr_usual_none", [] { return bullet(T("tr_usual_none")); }},
    {"tr_changed", [] { return bullet(T("tr_changed", "Cloudflare")); }},
    {"tr_hours", [] { return bullet(T("tr_hours", "Cloudflare", "02–06h", "11", "18–24h", "14")); }},
    {"tr_h_table", [] { return T("tr_h_table"); }},
    {"tr_h_chart", [] { return T("tr_h_chart"); }},
    {"tr_h_chart_note", [] { return T("tr_h_chart_note", 8); }},
    {"tr_h_hours", [] { return T("tr_h_hours"); }},
    {"tr_h_hours_ms", [] { return T("tr_h_hours_ms", "Cloudflare", "11", "15"); }},
    {"tr_h_hours_runs", [] { return T("tr_h_hours_runs", 1, 31); }},
    {"tr_h_hour_ms", [] { return T("tr_h_hour_ms", "02h", "12", 31); }},
    {"tr_h_hour_runs", [] { return T("tr_h_hour_runs", "02h", 31); }},
};

// A line that fits an 80-column terminal in English must not wrap in a
// translation; lines too long for English wrap everywhere and are let be.
TEST(Catalog, LinesThatFitEightyColumnsInEnglishFitInEveryLanguage) {
  constexpr std::size_t kColumns = 80;
  // A set, since several rows may share a key. It serves the check that follows: without it, a new
  // message that nobody gave a row would skip the width test unnoticed.
  std::set<std::string_view> printed;
  for (const auto& p : kPrintedLines) printed.insert(p.key);
  for (const auto& m : english().texts) {
    if (m.key == "updYes") continue;  // read, never printed
    EXPECT_TRUE(printed.count(m.key)) << "no printed line for " << m.key;
  }

  for (const auto& p : kPrintedLines) {
    std::size_t inEnglish = 0;
    {
      // The block ends the English setting as soon as the width is taken. Each pass of the loop
      // below then sets its own language and puts the former one back.
      CurLang lang("en");
      // Measured in display columns, because size() counts bytes: the bullet "› " is four bytes
      // long but takes two columns on a terminal.
      inEnglish = displayWidth(p.line());
    }
    // English sets the standard row by row. A row of exactly 80 columns still counts as fitting,
    // so its translations are held to 80; from 81 on the row is skipped for all languages.
    if (inEnglish > kColumns) continue;
    for (const auto& code : langs) {
      CurLang lang(code);
      const std::string text = p.line();
      EXPECT_LE(displayWidth(text), kColumns) << code << " " << p.key << ": " << text;
    }
  }
}

// The busy, verdict, rewriter and edge lines are one line of the summary each on an
// 80-column terminal in English too (the check above holds every translation
// to the English fit).
TEST(Catalog, SummaryNoticesFitEightyColumnsInEnglish) {
  CurLang lang("en");
  int checked = 0;
  for (const auto& p : kPrintedLines)
    if (p.key.starts_with("busy_") || p.key.starts_with("vd_") || p.key.starts_with("nx_best") ||
        p.key.starts_with("edge_")) {
      // The check above passes over a row that is too wide in English, so a notice that grew past
      // 80 columns there would drop out of it silently. This one makes such a row fail.
      EXPECT_LE(displayWidth(p.line()), 80u) << p.line();
      ++checked;
    }
  // Two busy_ rows, five vd_ rows, two nx_best rows and two edge_ rows. The fixed total shows when
  // a renamed key no longer matches its prefix and would leave the check. It counts rows and not
  // keys, so a second row for the same key raises it too.
  EXPECT_EQ(checked, 11);
}

TEST(Catalog, SavedEndsWithTheColonOfItsScript) {
  for (const auto& code : langs) {
    CurLang lang(code);
    std::string saved = T("saved");
    // Chinese and Japanese set the full-width colon; Korean is not in this group and takes the
    // narrow one like the rest.
    bool fullWidth = code == "zh-CN" || code == "zh-TW" || code == "ja";
    EXPECT_EQ(saved.ends_with("："), fullWidth) << code << ": " << saved;
    // For the other languages the line above merely rules out the full-width colon. This one makes
    // sure that they do end in a colon.
    EXPECT_TRUE(saved.ends_with("：") || saved.ends_with(":")) << code << ": " << saved;
  }
}

TEST(T, ReturnsStoredTextWithoutArgumentsAndFormatsWithThem) {
  // Has to come before the array: the T calls run while cases is being initialized, not in the
  // loop that compares them.
  CurLang lang("en");
  struct Case {
    std::string got, want;
  };
  // The first two rows show that a call without arguments does no formatting at all, so "%d" comes
  // back as stored. An unknown key gives an empty string with or without arguments, not the key's
  // name.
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
  // "xx" has no table, so the text must come from the English one and not be empty.
  CurLang lang("xx");
  EXPECT_EQ(T("back"), "Back");
}

TEST(T, UsesTheCurrentLanguage) {
  CurLang lang("de");
  EXPECT_EQ(T("back"), "Zurück");
  // The argument is filled into the German sentence, which shows that the language is chosen
  // before the formatting.
  EXPECT_EQ(T("num", 7), "Bitte eine Zahl von 1 bis 7 eingeben.");
}

TEST(T, HeadFillsFamilyThenResolversThenRoundsInEveryLanguage) {
  for (const auto& code : langs) {
    CurLang lang(code);
    // Neither number contains the other and neither occurs in "IPv6", so each search finds its own
    // value. In English the line reads "IPv6 · resolvers: 12 · rounds: 10".
    std::string s = T("head", "IPv6", 12, 10);
    // count is a position here and hides the helper function of the same name inside this loop.
    auto fam = s.find("IPv6"), count = s.find("12"), rounds = s.find("10");
    ASSERT_NE(fam, std::string::npos) << code << ": " << s;
    ASSERT_NE(count, std::string::npos) << code << ": " << s;
    ASSERT_NE(rounds, std::string::npos) << code << ": " << s;
    EXPECT_LT(fam, count) << code << ": " << s;
    EXPECT_LT(count, rounds) << code << ": " << s;
    // A "%" left over would mean a placeholder that got no argument.
    EXPECT_EQ(s.find('%'), std::string::npos) << code << ": " << s;
  }
}

TEST(T, ServerAddressesAreFilledInEveryLanguage) {
  for (const auto& code : langs) {
    CurLang lang(code);
    // The first text is fetched without arguments and still has to contain the host, so T fills in
    // the addresses even on calls where it formats nothing else.
    std::string offline = T("offline_list"), perm = T("updPerm", "/usr/local/bin/tovarix");
    EXPECT_NE(offline.find(listHost), std::string::npos) << code << ": " << offline;
    // Searched for as one unbroken string, because the reader is meant to copy the command as it
    // stands. A translation that splits it or changes its spacing fails.
    EXPECT_NE(perm.find(std::string("curl -fsSL ") + std::string(installURL) + " | sh"), std::string::npos)
        << code << ": " << perm;
    EXPECT_NE(perm.find("/usr/local/bin/tovarix"), std::string::npos) << code << ": " << perm;
    // A brace still in the text would be a mark that was not replaced by its address.
    EXPECT_EQ(offline.find('{'), std::string::npos) << code << ": " << offline;
  }
  CurLang lang("en");
  EXPECT_EQ(T("offline_list"), "Using the built-in resolver list (" + std::string(listHost) + " didn't answer).");
  EXPECT_EQ(T("updPerm", "/x"), "no permission to replace /x; run it with sudo, or install again: curl -fsSL " +
                                    std::string(installURL) + " | sh");
}

}  // namespace
}  // namespace tovarix
