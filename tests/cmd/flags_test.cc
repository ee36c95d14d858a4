/*
 * These tests pin down the command line parser from the bottom up: first the number and duration
 * readers, then whole argument lists turned into cliOpts, and last the bare flagSet underneath.
 * Nearly all are tables whose rows pair an input with the value, predicate or exact error text it
 * must give. Results are tested for success before they are dereferenced, and the messages carry
 * the input, so a failing row can be found. The error strings are compared whole, so changing the
 * wording in the parser means changing it here.
 */
#include "cmd/flags.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovarix {
namespace {

using Args = std::vector<std::string>;

// Brackets go round each argument so that empty ones and inner spaces stay visible in a failure
// message: {"", "-q"} prints as [][-q].
std::string joinArgs(const Args& a) {
  std::string s;
  for (const auto& x : a) s += "[" + x + "]";
  return s;
}

// The prefix picks the base after an optional sign, and a bare leading zero means octal: "017" is
// 1*8+7 = 15, and "-017" is -15. Both ends of the 64-bit range must be reachable. The lowest value
// has no positive counterpart in std::int64_t, so a parser that reads the digits as a signed
// number and then negates them would fail that row.
TEST(ParseInt64, AcceptsEveryBaseAndSign) {
  struct Case { std::string in; std::int64_t want; };
  const Case cases[] = {
      {"0", 0},
      {"10", 10},
      {"+7", 7},
      {"-7", -7},
      {"0x10", 16},
      {"0XfF", 255},
      {"0o17", 15},
      {"017", 15},
      {"-017", -15},
      {"0b101", 5},
      {"0B11", 3},
      {"-0x10", -16},
      {"00", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
  };
  // ASSERT_TRUE leaves the test at the first bad row, which keeps *r from being read when it holds
  // an error.
  for (const auto& c : cases) {
    auto r = parseInt64(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

// Bad syntax outranks overflow: "99999999999999999999x" is a parse error although its digits alone
// are already too large. "08" fails because the leading zero selects octal, which has no digit 8.
// The range rows sit one past each limit, and 18446744073709551616 is 2^64, which would wrap round
// to 0 if overflow went unnoticed.
TEST(ParseInt64, RejectsWithReason) {
  struct Case { std::string in, why; };
  const Case cases[] = {
      {"", "parse error"},
      {"-", "parse error"},
      {"+", "parse error"},
      {"abc", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b2", "parse error"},
      {"0o8", "parse error"},
      {"1_000", "parse error"},
      {" 1", "parse error"},
      {"1.5", "parse error"},
      {"--1", "parse error"},
      {"99999999999999999999x", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      {"99999999999999999999999999999", "value out of range"},
  };
  for (const auto& c : cases) {
    auto r = parseInt64(c.in);
    // The message is built only when the assertion fails, which is when r does hold a value, so *r
    // is valid there.
    ASSERT_FALSE(r) << c.in << " gave " << *r;
    EXPECT_EQ(r.error().text, c.why) << c.in;
  }
}

// Results are whole nanoseconds, and terms add up: "1h1m1s" is 3600+60+1 = 3661 s. Digits finer
// than a nanosecond are dropped, so "1.0000000001s" is exactly one second. A number may lack
// digits on one side of the point, as in ".5s" and "5.s", but not on both.
TEST(ParseDuration, AcceptsUnitsFractionsAndCompounds) {
  struct Case { std::string in; Nanos want; };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"300ms", 300 * kMillisecond},
      {"1.5s", 1500 * kMillisecond},
      {"1m30s", 90 * kSecond},
      {"1h", 3600 * kSecond},
      {"2s", 2 * kSecond},
      {"10ns", 10},
      {"7us", 7000},
      {"7\u00b5s", 7000},
      {".5s", 500 * kMillisecond},
      {"5.s", 5 * kSecond},
      {"-1.5s", -1500 * kMillisecond},
      {"+100ms", 100 * kMillisecond},
      {"1h1m1s1ms1us1ns", 3661 * kSecond + kMillisecond + 1000 + 1},
      {"0.1s", 100 * kMillisecond},
      {"1.0000000001s", kSecond},
      {"0s", 0},
      {"9223372036854775807ns", std::numeric_limits<Nanos>::max()},
      {"-9223372036854775808ns", std::numeric_limits<Nanos>::min()},
  };
  for (const auto& c : cases) {
    auto r = parseDuration(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

// Unlike parseInt64, overflow has no text of its own here: every rejection reads "parse error".
TEST(ParseDuration, RejectsMalformedAndOverflow) {
  // A number without a unit passes only as a single 0 with an optional sign, so "00" and "0.0"
  // fail. "2562048h" is 9223372800 s, just over the 9223372036 s that fit in 64-bit nanoseconds.
  // Units are case-sensitive, and the micro sign U+00B5 is accepted while the Greek letter U+03BC,
  // which looks the same, is not.
  const std::string cases[] = {
      "", "2", "-", ".", ".s", "s", "1", "1x", "1S", "1 s", "1s2",
      "1ms ", "--1s", "1e3s", "1.2.3s", "00", "0.0",
      "9223372036854775808ns", "2562048h", "99999999999999999999s",
      "\u03bcs", "1\u03bcs",
  };
  for (const auto& c : cases) {
    auto r = parseDuration(c);
    ASSERT_FALSE(r) << c << " gave " << *r;
    EXPECT_EQ(r.error().text, "parse error") << c;
  }
}

// An empty argument list must succeed and leave the defaults in place. Other tests lean on these
// numbers: a row below expects rounds to be 10 to show that a later "-n 500" was never read.
TEST(ParseCliOpts, DefaultsWithoutArguments) {
  auto r = parseCliOpts({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rounds, 10);
  EXPECT_EQ(r->conc, 16);
  EXPECT_EQ(r->timeout, 2 * kSecond);
  EXPECT_FALSE(r->v4 || r->v6 || r->help || r->update || r->json || r->list);
  EXPECT_TRUE(r->resolvers.empty() && r->protos.empty() && r->output.empty());
  EXPECT_EQ(r->rank, "score");
  EXPECT_EQ(r->newPerMinute, 5000);
}

// Every spelling of names and values reaches the same field.
TEST(ParseCliOpts, NameAndValueForms) {
  // Each row brings its own predicate, because many must check two things at once: that one field
  // was set and that another stayed untouched.
  struct Case {
    Args args;
    std::function<bool(const cliOpts&)> check;
  };
  // One dash or two makes no difference, and the name ends at the first "=", so "--file=a=b" gives
  // the value "a=b". "-o=" is a valid empty string, not a missing argument. Parsing does not judge
  // ranges either: a concurrency of -3 and a timeout of 0 both come through as given.
  const Case cases[] = {
      {{"-r", "x"}, [](const cliOpts& o) { return o.resolvers == "x"; }},
      {{"--r", "x"}, [](const cliOpts& o) { return o.resolvers == "x"; }},
      {{"-resolver", "x"}, [](const cliOpts& o) { return o.resolvers == "x"; }},
      {{"--resolver=x"}, [](const cliOpts& o) { return o.resolvers == "x"; }},
      {{"--resolvers", "f.json"}, [](const cliOpts& o) { return o.file == "f.json" && o.resolvers.empty(); }},
      {{"--output=md"}, [](const cliOpts& o) { return o.output == "md"; }},
      {{"--rank", "web"}, [](const cliOpts& o) { return o.rank == "web"; }},
      {{"-o", "json"}, [](const cliOpts& o) { return o.output == "json"; }},
      {{"-o="}, [](const cliOpts& o) { return o.output.empty(); }},
      {{"--file", "a=b"}, [](const cliOpts& o) { return o.saveTo == "a=b"; }},
      {{"--file=a=b"}, [](const cliOpts& o) { return o.saveTo == "a=b"; }},
      // A value option takes the next argument even when it looks like an option.
      {{"-r", "-q"}, [](const cliOpts& o) { return o.resolvers == "-q" && !o.quiet; }},
      {{"-g", "cn", "-p", "udp", "--lang", "de"},
       [](const cliOpts& o) { return o.groups == "cn" && o.protos == "udp" && o.lang == "de"; }},
      {{"-n", "0x10"}, [](const cliOpts& o) { return o.rounds == 16; }},
      {{"--rounds=017"}, [](const cliOpts& o) { return o.rounds == 15; }},
      {{"-C", "0b101"}, [](const cliOpts& o) { return o.conc == 5; }},
      {{"--concurrency", "-3"}, [](const cliOpts& o) { return o.conc == -3; }},
      {{"-t", "1m30s"}, [](const cliOpts& o) { return o.timeout == 90 * kSecond; }},
      {{"--timeout=0"}, [](const cliOpts& o) { return o.timeout == 0; }},
      {{"--new-per-minute", "600"}, [](const cliOpts& o) { return o.newPerMinute == 600; }},
      // Last value wins.
      {{"-n", "5", "--rounds", "7"}, [](const cliOpts& o) { return o.rounds == 7; }},
      {{"-v", "--verbose=false"}, [](const cliOpts& o) { return !o.verbose; }},
      // Short and long names share one field.
      {{"-V"}, [](const cliOpts& o) { return o.version; }},
      {{"--version"}, [](const cliOpts& o) { return o.version; }},
      {{"-h"}, [](const cliOpts& o) { return o.help; }},
      {{"--help"}, [](const cliOpts& o) { return o.help; }},
      {{"-help"}, [](const cliOpts& o) { return o.help; }},
      {{"--update"}, [](const cliOpts& o) { return o.update; }},
      {{"-4", "-6"}, [](const cliOpts& o) { return o.v4 && o.v6; }},
      {{"--no-system", "--json", "--no-color", "--offline", "--list", "-q"},
       [](const cliOpts& o) { return o.noSystem && o.json && o.noColor && o.offline && o.list && o.quiet; }},
      // A boolean never takes the next argument: parsing stops at "false".
      {{"-q", "false", "-v"}, [](const cliOpts& o) { return o.quiet && !o.verbose; }},
      // Parsing ends at "--", a lone "-" or a non-option argument.
      {{"-q", "--", "-v"}, [](const cliOpts& o) { return o.quiet && !o.verbose; }},
      {{"-q", "-", "-v"}, [](const cliOpts& o) { return o.quiet && !o.verbose; }},
      {{"-q", "foo", "-n", "500"}, [](const cliOpts& o) { return o.quiet && o.rounds == 10; }},
      {{"", "-q"}, [](const cliOpts& o) { return !o.quiet; }},
      {{"-q", "--", "---bad"}, [](const cliOpts& o) { return o.quiet; }},
  };
  for (const auto& c : cases) {
    auto r = parseCliOpts(c.args);
    ASSERT_TRUE(r) << joinArgs(c.args) << ": " << r.error().text;
    EXPECT_TRUE(c.check(*r)) << joinArgs(c.args);
  }
}

// These twelve spellings are accepted for a boolean; mixed forms such as "yes" are refused, as
// ErrorTexts shows.
TEST(ParseCliOpts, BooleanExplicitValues) {
  for (std::string v : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto r = parseCliOpts({"--json=" + v});
    ASSERT_TRUE(r) << v;
    EXPECT_TRUE(r->json) << v;
  }
  for (std::string v : {"0", "f", "F", "false", "FALSE", "False"}) {
    // The leading --json turns the field on first. Without it the default of false would let the
    // test pass even if the explicit value were ignored.
    auto r = parseCliOpts({"--json", "-json=" + v});
    ASSERT_TRUE(r) << v;
    EXPECT_FALSE(r->json) << v;
  }
}

// Messages name the option with a single dash, in the spelling the user chose: "--timeout=" is
// reported as -timeout and "-t" as -t. Only the name is shown for an unknown option, so "-x=1"
// becomes -x. Values are quoted and escaped, which keeps a newline from breaking the message
// across lines. Names are case-sensitive, hence the "--Rounds" row.
TEST(ParseCliOpts, ErrorTexts) {
  struct Case { Args args; std::string want; };
  const Case cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"--Rounds", "3"}, "flag provided but not defined: -Rounds"},
      {{"-q", "-z"}, "flag provided but not defined: -z"},
      {{"-r"}, "flag needs an argument: -r"},
      {{"--timeout"}, "flag needs an argument: -timeout"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"--rounds=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -rounds: value out of range"},
      {{"-t", "2"}, "invalid value \"2\" for flag -t: parse error"},
      {{"--timeout="}, "invalid value \"\" for flag -timeout: parse error"},
      {{"-C", "1\n"}, "invalid value \"1\\n\" for flag -C: parse error"},
      {{"--new-per-minute", "1e3"}, "invalid value \"1e3\" for flag -new-per-minute: parse error"},
      {{"--quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error"},
      {{"-6="}, "invalid boolean value \"\" for -6: parse error"},
      {{"---q"}, "bad flag syntax: ---q"},
      {{"-=q"}, "bad flag syntax: -=q"},
      {{"--=x"}, "bad flag syntax: --=x"},
      // The first error wins, even when a later argument is also bad.
      {{"-n", "x", "--nope"}, "invalid value \"x\" for flag -n: parse error"},
  };
  for (const auto& c : cases) {
    auto r = parseCliOpts(c.args);
    ASSERT_FALSE(r) << joinArgs(c.args);
    EXPECT_EQ(r.error().text, c.want) << joinArgs(c.args);
  }
}

// The count tells a caller where the remaining arguments begin. A "--" is consumed, so {"-q",
// "--", "-q"} gives 2, while a lone "-" is left for the caller and gives 0.
TEST(FlagSet, ReportsHowManyArgumentsItConsumed) {
  bool q = false;
  std::string r;
  // One set serves all the rows, so q and r keep what earlier rows stored in them. That is
  // harmless as long as only the count is checked.
  flagSet fs;
  fs.add({"q"}, &q);
  fs.add({"r"}, &r);
  struct Case { Args args; std::size_t want; };
  const Case cases[] = {
      {{}, 0},
      {{"-q", "rest"}, 1},
      {{"-r", "v", "rest"}, 2},
      {{"-q", "--", "-q"}, 2},
      {{"-", "-q"}, 0},
  };
  for (const auto& c : cases) {
    auto n = fs.parse(c.args);
    ASSERT_TRUE(n) << joinArgs(c.args);
    EXPECT_EQ(*n, c.want) << joinArgs(c.args);
  }
}

}  // namespace
}  // namespace tovarix
