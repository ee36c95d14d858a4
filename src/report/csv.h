#pragma once
// Every query of a run as comma-separated values, for spreadsheets and scripts.
#include <string>
#include <string_view>

#include "bench/result.h"
#include "core/writer.h"

namespace tovarix {

/// Writes a header row and one row per recorded query in the order they
/// began (RFC 4180: CRLF line ends, fields quoted when they need it, UTF-8).
/// Numbers never depend on the locale. Writes only the header when the run
/// kept no queries.
void printCsv(Writer& w, const result& res);

/// s as one CSV field: quoted, with inner quotes doubled, when it holds a
/// comma, a quote, a CR or an LF; unchanged otherwise.
std::string csvField(std::string_view s);

}  // namespace tovarix
