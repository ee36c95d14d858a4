/*
 * Asks step by step what to test and builds the matching arguments. wizard() sets up the reader,
 * runs the language menu on a first run, looks for an IPv6 route and hands over to wizardRun. Its
 * run() loops over the steps: each step method asks its question, stores its piece of the answer
 * and returns the next step, or nothing to leave the menu. commandLine joins arguments into one
 * printable line.
 */
#include "ui/wizard.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/build_settings.h"
#include "core/paint.h"
#include "core/text.h"
#include "roster/target.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

// The questions in the order they are asked; done has no question and only ends the loop in run().
enum class step { what, ip, rounds, save, done };

// The four pieces of the answer, always joined in this order. Each question
// overwrites its own piece, so going back leaves no trace of an old choice.
struct pieces {
  // An empty piece stands for the default and adds no argument: all resolvers, IPv6, the quick run
  // and no file join to "-6 -n 5".
  std::vector<std::string> selection, family, rounds, save;

  std::vector<std::string> joined() const {
    std::vector<std::string> out;
    for (const auto* p : {&selection, &family, &rounds, &save}) out.insert(out.end(), p->begin(), p->end());
    return out;
  }
};

// Built anew on each visit to the first question, so it follows a language change made from there.
std::string langItemText() { return curLang == "en" ? "Language" : T("langItem") + " / Language"; }

// Special characters that make commandLine quote an argument.
constexpr std::string_view kQuoteTriggers = " *?'\"";

class wizardRun {
 public:
  wizardRun(menu& m, Writer& out, const list& l, bool v6ok) : m_(m), out_(out), l_(l), v6ok_(v6ok) {}

  std::optional<std::vector<std::string>> run() {
    step s = step::what;
    while (s != step::done) {
      std::optional<step> next;
      switch (s) {
        case step::what: next = what(); break;
        case step::ip: next = ip(); break;
        case step::rounds: next = rounds(); break;
        case step::save: next = save(); break;
        case step::done: break;
      }
      // Leaving at any question drops the answers gathered so far.
      if (!next) return std::nullopt;
      s = *next;
    }
    return p_.joined();
  }

 private:
  std::int64_t groupCount(const std::string& g) const {
    auto inGroup = [&](const resolver& r) { return r.Group == g; };
    return static_cast<std::int64_t>(std::count_if(l_.Resolvers.begin(), l_.Resolvers.end(), inGroup));
  }

  // Without an IPv6 route the address question is skipped and the family piece stays empty.
  step afterWhat() const { return v6ok_ ? step::ip : step::rounds; }

  // Every arrival at What shows who is asking and what this machine can do.
  void banner() {
    std::string title = T("title", std::string(buildVersion), l_.Resolvers.size());
    std::string machine = T("machine", v6ok_ ? "IPv4 + IPv6" : "IPv4");
    out_.write("\n" + paint(kBold, title) + "\n" + paint(kDim, machine) + "\n");
  }

  std::optional<step> what() {
    banner();
    // Discovery comes after Language so the older items keep their numbers.
    m_.question(T("what"), {T("all", l_.Resolvers.size()), T("byGroup"), T("byProto"), langItemText(), T("m_discover")},
                true);
    switch (m_.ask(1, 5)) {
      case 1:
        // Needed after coming back from a later step, when an earlier group or protocol choice may
        // still be stored.
        p_.selection.clear();
        return afterWhat();
      case 2: return chooseGroups();
      case 3: return chooseProtos();
      case 4:
        // Both a choice and Back return to the first question, whose texts are then fetched again
        // in the current language; only the end of input leaves.
        if (m_.chooseLang(false) < 0) return std::nullopt;
        return step::what;
      case 5: return chooseSource();
      default: return std::nullopt;  // Exit or end of input
    }
  }

  // A discovery's source: a file, a URL or a named list; empty goes back.
  std::optional<step> chooseSource() {
    m_.header(T("m_discover"));
    out_.write(paint(kBold, T("m_source")) + " " + paint(kDim, "[dnscrypt]") + ": ");
    auto answer = m_.line();
    if (!answer.ok) return std::nullopt;
    // A lone 0 goes back, Enter takes dnscrypt, and other text becomes the argument as typed,
    // apart from trimmed spaces.
    if (answer.text == "0") return step::what;
    p_.selection = {"--discover", answer.text.empty() ? std::string("dnscrypt") : answer.text};
    return afterWhat();
  }

  std::optional<step> chooseGroups() {
    m_.header(T("byGroup"));
    std::string text;
    for (std::size_t i = 0; i < knownGroups.size(); ++i)
      text += "  " + menu::key(static_cast<int>(i + 1)) + ") " +
              T("g_" + knownGroups[i], groupCount(knownGroups[i])) + "\n";
    out_.write(text);
    // The list printed above is also the one picked from, so number n must stay the n-th entry in
    // both.
    return takePick(T("pickGroup"), knownGroups, "-g");
  }

  std::optional<step> chooseProtos() {
    m_.header(T("byProto"));
    // DoH3, outside the default set, comes last so the others keep their numbers.
    std::vector<Proto> protos = allProtos;
    protos.push_back(Proto::doh3);
    std::string text;
    for (std::size_t i = 0; i < protos.size(); ++i)
      text += "  " + menu::key(static_cast<int>(i + 1)) + ") " + std::string(protoName(protos[i])) +
              paint(kDim, "  " + T("p_" + std::string(protoId(protos[i])))) + "\n";
    out_.write(text);
    return takePick(T("pickProto"), protoIds(protos), "-p");
  }

  std::optional<step> takePick(const std::string& prompt, const std::vector<std::string>& items,
                               const std::string& flag) {
    auto got = m_.pick(prompt, static_cast<int>(items.size()));
    if (!got.open) return std::nullopt;
    // The input is still open here, so an empty list means Back.
    if (got.nums.empty()) return step::what;
    std::vector<std::string> names;
    for (int n : got.nums) names.push_back(items[static_cast<std::size_t>(n - 1)]);
    // The names form one argument in typed order: answering "3,1" gives the flag, then the third
    // and first names joined by a comma.
    p_.selection = {flag, joinText(names, ",")};
    return afterWhat();
  }

  std::optional<step> ip() {
    m_.question(T("ip"), {T("v4"), T("v6")}, false);
    switch (m_.ask(1, 2)) {
      case 0: return step::what;
      // IPv4 needs no argument, but a "-6" from an earlier pass has to go.
      case 1: p_.family.clear(); return step::rounds;
      case 2: p_.family = {"-6"}; return step::rounds;
      default: return std::nullopt;
    }
  }

  std::optional<step> rounds() {
    m_.question(T("rounds"), {T("quick"), T("std"), T("precise")}, false);
    switch (m_.ask(2, 3)) {
      // Must mirror afterWhat, or Back would open the address question on a machine where it was
      // skipped.
      case 0: return v6ok_ ? step::ip : step::what;
      case 1: p_.rounds = {"-n", "5"}; return step::save;
      // The standard choice, also taken on Enter, passes no "-n" at all.
      case 2: p_.rounds.clear(); return step::save;
      case 3: p_.rounds = {"-n", "20"}; return step::save;
      default: return std::nullopt;
    }
  }

  std::optional<step> save() {
    m_.question(T("saveQ"), {T("saveNo"), "Markdown (.md)", "JSON (.json)"}, false);
    switch (m_.ask(1, 3)) {
      case 0: return step::rounds;
      case 1: p_.save.clear(); return step::done;
      case 2: p_.save = {"-o", "md"}; return step::done;
      case 3: p_.save = {"-o", "json"}; return step::done;
      default: return std::nullopt;
    }
  }

  menu& m_;
  Writer& out_;
  const list& l_;
  bool v6ok_;
  pieces p_;
};

}  // namespace

std::optional<std::vector<std::string>> wizard(ByteSource& in, Writer& out, const list& l, const wizardHooks& hooks) {
  // One buffer for the whole menu; a second layer over a big enough one
  // would only copy.
  auto* reader = dynamic_cast<BufReader*>(&in);
  std::unique_ptr<BufReader> own;
  // A BufReader that is too small is wrapped, not bypassed, so bytes it already holds are still
  // read. The new one lives in own, which is declared before the menu and so outlives it.
  if (!reader || reader->capacity() < BufReader::kMenuBuffer) {
    own = std::make_unique<BufReader>(in, BufReader::kMenuBuffer);
    reader = own.get();
  }
  menu m(*reader, out, hooks.setLang);

  // Exit gives 0 and the end of input gives -1; both leave before any test question.
  if (hooks.firstRun && m.chooseLang(true) <= 0) return std::nullopt;
  // An unset hook counts as no IPv6.
  bool v6ok = hooks.hasRoute && hooks.hasRoute(true);
  return wizardRun(m, out, l, v6ok).run();
}

std::string commandLine(const std::vector<std::string>& args) {
  std::string out = "tovarix";
  for (const auto& a : args) {
    out += ' ';
    if (a.find_first_of(kQuoteTriggers) == std::string::npos) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) {
      // A backslash does not escape inside single quotes, so the quote is closed, an escaped one
      // added and the quoting reopened: it's becomes 'it'\''s'.
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    out += '\'';
  }
  return out;
}

}  // namespace tovarix
