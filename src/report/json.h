#pragma once
// The machine-readable report: every target with its raw numbers.
#include <string>
#include <string_view>

#include "report/model.h"

namespace tovarix {

/// The whole JSON document for m, indented by two spaces, without a final
/// line break (the caller adds it). Members come in a fixed order; no text in
/// it is translated. Targets come in m's table order with the raw figures
/// of m's result. With an earlier run, each target it also measured carries
/// its median of then.
std::string toJSON(const report& m);

/// l in the resolver list's own format, as --resolvers reads it.
std::string listFileJSON(const list& l);

/// A number in the report's form: shortest text that reads back as v,
/// without exponent or a trailing ".0"; "null" for NaN and infinities.
std::string jsonNumber(double v);

/// s as a JSON string literal, quotes included, with <, >, &, U+2028 and
/// U+2029 escaped so the text is safe to embed in a web page.
std::string jsonString(std::string_view s);

}  // namespace tovarix
