/*
 * Turns the argument strings into a cliOpts and prints nothing. parseCliOpts ties each option name
 * to a field of a local cliOpts, then flagSet::parse walks the arguments and writes through those
 * pointers. The pointer type stored with an option picks the value parser. The value parsers
 * return short error texts, to which parse adds the option's name and the rejected value. Parsing
 * stops at the first error, and parseCliOpts then returns the error in place of the partly filled
 * options.
 */
#include "cmd/flags.h"

#include <array>
#include <limits>
#include <utility>

#include "core/text.h"

namespace tovarix {

namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Magnitudes are accumulated unsigned; a negative value may reach 2^63.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit value of c in base, or -1.
int digitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
  // Letters count on from 10, so "f" is 15: a digit in base 16, but -1 in base 10 or 8.
  return d < base ? d : -1;
}

// Exact spellings only: "yes" or "tRUE" is a parse error.
Result<bool> parseBool(std::string_view s) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue)
    if (s == t) return true;
  for (auto f : kFalse)
    if (s == f) return false;
  return Err(std::string(kParseError));
}

struct durationUnit {
  std::string_view name;
  std::uint64_t ns;
};

// Names are compared whole, so "m" cannot match the start of "ms" and the order of entries does
// not matter.
constexpr std::array<durationUnit, 7> kUnits = {{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // µs with the micro sign
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

// Leading decimal digits of s into x (capped at kMaxMagnitude); false on overflow.
bool takeInteger(std::string_view& s, std::uint64_t& x, bool& any) {
  while (!s.empty() && isDigit(s[0])) {
    // Tested before multiplying: at most 2^63/10 times ten plus 9 still fits 64 unsigned bits, so
    // the exact check below sees a value that has not wrapped.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[0] - '0');
    if (x > kMaxMagnitude) return false;
    s.remove_prefix(1);
    any = true;
  }
  return true;
}

// Fraction digits after a ".": digits beyond 64-bit precision are dropped.
void takeFraction(std::string_view& s, std::uint64_t& f, std::uint64_t& scale, bool& any) {
  bool full = false;
  while (!s.empty() && isDigit(s[0])) {
    any = true;
    std::uint64_t d = static_cast<std::uint64_t>(s[0] - '0');
    s.remove_prefix(1);
    // f and scale grow together, so f/scale stays the fraction: ".25" gives 25 and 100. Once
    // either would outgrow its limit, the remaining digits are still consumed, because the caller
    // expects the unit next.
    if (full || f > (kMaxMagnitude - 1) / 10 || scale > std::numeric_limits<std::uint64_t>::max() / 10) {
      full = true;
      continue;
    }
    f = f * 10 + d;
    scale *= 10;
  }
}

Error flagError(std::string text) { return Err(std::move(text)); }

}  // namespace

Result<std::int64_t> parseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Err(std::string(kParseError));
  int base = 10;
  // The size test demands a digit after the prefix. A bare "0x" falls through to the octal case,
  // where "x" is no digit, so it is a parse error. "010" is 8, and "08" fails.
  if (s[0] == '0' && s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) base = 16, s.remove_prefix(2);
  else if (s[0] == '0' && s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) base = 8, s.remove_prefix(2);
  else if (s[0] == '0' && s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) base = 2, s.remove_prefix(2);
  else if (s[0] == '0') base = 8, s.remove_prefix(1);  // "0" itself leaves nothing: zero

  // Syntax first, so a long malformed text is a parse error, not a range error.
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    int d = digitValue(c, base);
    if (d < 0) return Err(std::string(kParseError));
    if (overflow) continue;
    auto b = static_cast<std::uint64_t>(base);
    // The test n * b + d > max, rearranged so that it cannot wrap itself.
    if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / b) {
      overflow = true;
      continue;
    }
    n = n * b + static_cast<std::uint64_t>(d);
  }
  // The signed range is lopsided: a magnitude of 2^63 is valid only with a minus sign.
  if (overflow || n > kMaxMagnitude || (!neg && n == kMaxMagnitude)) return Err(std::string(kRangeError));
  // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
  if (neg) return n == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

Result<Nanos> parseDuration(std::string_view s) {
  const Error bad = Err(std::string(kParseError));
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Comes after the sign is removed, so "-0" and "+0" pass too. Any other number needs a unit,
  // even "00".
  if (s == "0") return Nanos{0};
  if (s.empty()) return bad;

  std::uint64_t total = 0;
  // Each pass takes one number with its unit and adds it to total: "1h30m" adds 3600 s, then 1800
  // s. Units may come in any order and may repeat.
  while (!s.empty()) {
    if (s[0] != '.' && !isDigit(s[0])) return bad;
    std::uint64_t v = 0;
    bool digits = false;
    if (!takeInteger(s, v, digits)) return bad;
    std::uint64_t f = 0, scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      takeFraction(s, f, scale, digits);
    }
    if (!digits) return bad;  // a lone "."

    // The unit runs up to the next digit or dot. A space becomes part of it, so "1m 30s" looks up
    // "m " and fails.
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    const durationUnit* unit = nullptr;
    for (const auto& cand : kUnits)
      if (cand.name == unitName) unit = &cand;
    if (!unit) return bad;  // missing or unknown unit

    if (v > kMaxMagnitude / unit->ns) return bad;
    v *= unit->ns;
    if (f > 0) {
      // f can near 2^63, so its product with the unit needs 128 bits. For "1.5s", 5 * 1000000000 /
      // 10 gives 500000000 ns. The division truncates, so "0.5ns" is zero.
      auto part = static_cast<unsigned __int128>(f) * unit->ns / scale;
      v += static_cast<std::uint64_t>(part);
      if (v > kMaxMagnitude) return bad;
    }
    total += v;
    if (total > kMaxMagnitude) return bad;
  }
  if (neg) return total == kMaxMagnitude ? std::numeric_limits<Nanos>::min() : -static_cast<Nanos>(total);
  if (total == kMaxMagnitude) return bad;
  return static_cast<Nanos>(total);
}

// Each name gets its own entry with a copy of the same pointer, so a short and a long name write
// one field and the later argument wins.
void flagSet::add(const std::vector<std::string_view>& names, field f) {
  for (auto n : names) options_.push_back(option{std::string(n), f});
}

const flagSet::option* flagSet::find(std::string_view name) const {
  for (const auto& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

Result<std::size_t> flagSet::parse(const std::vector<std::string>& args) const {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) return i + 1;  // "--" ends the options and is consumed
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects "---x" and "-=5", which have no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return flagError("bad flag syntax: " + arg);
    ++i;

    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=", so later ones stay in the value. "-r=" counts as an explicit empty
    // value and does not take the next argument.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // The whole name is looked up, whatever the number of dashes: "--v" equals "-v", but "-46" is
    // not "-4 -6" and is reported as undefined.
    const option* opt = find(name);
    if (!opt) return flagError("flag provided but not defined: -" + std::string(name));

    if (auto* b = std::get_if<bool*>(&opt->f)) {
      // A boolean never takes the next argument.
      if (!hasValue) {
        **b = true;
        // In "-v false" the flag becomes true, and "false" then ends the parsing as a plain
        // argument.
        continue;
      }
      auto parsed = parseBool(value);
      if (!parsed)
        return flagError("invalid boolean value " + quoteText(value) + " for -" + std::string(name) + ": " +
                         parsed.error().text);
      **b = *parsed;
      continue;
    }

    if (!hasValue) {
      if (i >= args.size()) return flagError("flag needs an argument: -" + std::string(name));
      // Taken whatever it looks like: "-n -5" yields -5, and "-r -v" stores "-v" as the value.
      value = args[i++];
    }
    auto invalid = [&](const Error& e) {
      return flagError("invalid value " + quoteText(value) + " for flag -" + std::string(name) + ": " + e.text);
    };
    if (auto* s = std::get_if<std::string*>(&opt->f)) {
      **s = std::string(value);
    } else if (auto* n = std::get_if<std::int64_t*>(&opt->f)) {
      auto parsed = parseInt64(value);
      if (!parsed) return invalid(parsed.error());
      **n = *parsed;
    } else if (auto* d = std::get_if<duration>(&opt->f)) {
      auto parsed = parseDuration(value);
      if (!parsed) return invalid(parsed.error());
      *d->p = *parsed;
    }
  }
  return i;
}

Result<cliOpts> parseCliOpts(const std::vector<std::string>& args) {
  // fs holds raw pointers into o, so o must stay in place until parse has returned.
  cliOpts o;
  flagSet fs;
  fs.add({"r", "resolver"}, &o.resolvers);
  fs.add({"g", "group"}, &o.groups);
  fs.add({"p", "proto"}, &o.protos);
  fs.add({"lang"}, &o.lang);
  fs.add({"resolvers"}, &o.file);
  fs.add({"o", "output"}, &o.output);
  fs.add({"file"}, &o.saveTo);
  fs.add({"6"}, &o.v6);
  fs.add({"4"}, &o.v4);
  fs.add({"no-system"}, &o.noSystem);
  fs.add({"json"}, &o.json);
  fs.add({"v", "verbose"}, &o.verbose);
  fs.add({"q", "quiet"}, &o.quiet);
  fs.add({"no-color"}, &o.noColor);
  fs.add({"offline"}, &o.offline);
  fs.add({"list"}, &o.list);
  fs.add({"V", "version"}, &o.version);
  // Only syntax and the 64-bit range are checked here; "-n -5" is stored as it is, so limits on
  // the value are left to the caller.
  fs.add({"n", "rounds"}, &o.rounds);
  fs.add({"C", "concurrency"}, &o.conc);
  // Nanos is itself a 64-bit integer, so a bare pointer would select the integer parser and "2s"
  // would be refused. Every duration field needs this wrapper.
  fs.add({"t", "timeout"}, flagSet::duration{&o.timeout});
  fs.add({"h", "help"}, &o.help);
  fs.add({"update"}, &o.update);
  fs.add({"compare"}, &o.compare);
  fs.add({"rank"}, &o.rank);
  fs.add({"no-history"}, &o.noHistory);
  fs.add({"history-file"}, &o.historyFile);
  fs.add({"history"}, &o.history);
  fs.add({"network"}, &o.network);
  fs.add({"all-networks"}, &o.allNetworks);
  fs.add({"since"}, &o.since);
  fs.add({"history-prune"}, &o.historyPrune);
  fs.add({"history-reset"}, &o.historyReset);
  fs.add({"every"}, flagSet::duration{&o.every});
  fs.add({"repeat"}, &o.repeat);
  fs.add({"discover"}, &o.discover);
  fs.add({"minisign-key"}, &o.minisignKey);
  fs.add({"top"}, &o.top);
  fs.add({"rate"}, &o.rate);
  fs.add({"budget"}, flagSet::duration{&o.budget});
  fs.add({"new-per-minute"}, &o.newPerMinute);
  auto parsed = fs.parse(args);
  if (!parsed) return parsed.error();
  return o;
}

}  // namespace tovarix
