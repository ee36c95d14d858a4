#pragma once
// The option parser: one- or two-dash names, values after "=" or in the next
// argument, booleans, 64-bit integers and durations. It prints nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/cli.h"
#include "core/clock.h"
#include "core/result.h"

namespace tovarix {

/// A set of registered options, each writing into a field its caller owns.
class flagSet {
 public:
  /// Marks a Nanos field as a duration (Nanos is a plain 64-bit integer).
  struct duration {
    Nanos* p;
  };
  /// Where an option's value goes; the kind of pointer decides how it parses.
  using field = std::variant<std::string*, bool*, std::int64_t*, duration>;

  /// Registers every name in `names` (without dashes) for the same field.
  void add(const std::vector<std::string_view>& names, field f);

  /// Parses args until "--" (consumed), a lone "-" or an argument without a
  /// leading dash; returns how many arguments were consumed. Fields keep the
  /// last value given. The error is one of the parser texts
  /// ("flag provided but not defined: -x", ...).
  Result<std::size_t> parse(const std::vector<std::string>& args) const;

 private:
  struct option {
    std::string name;
    field f;
  };
  const option* find(std::string_view name) const;
  std::vector<option> options_;
};

/// An integer in decimal, 0x, 0o, 0b or leading-0 octal, with an optional
/// sign. Errors: "value out of range" beyond 64 bits, else "parse error".
Result<std::int64_t> parseInt64(std::string_view s);

/// One or more decimal numbers (fractions allowed), each with a unit
/// (ns, us, µs, ms, s, m, h), with an optional leading sign; a bare "0" is
/// zero. Any failure is "parse error".
Result<Nanos> parseDuration(std::string_view s);

/// Parses the command line into a fresh cliOpts with its defaults.
Result<cliOpts> parseCliOpts(const std::vector<std::string>& args);

}  // namespace tovarix
