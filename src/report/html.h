#pragma once
// The result as one self-contained web page: the ranked table, every sample
// on a shared logarithmic axis, the handshakes, the summary.
#include <string>
#include <string_view>

#include "bench/result.h"
#include "core/clock.h"
#include "core/writer.h"
#include "roster/run_opts.h"

namespace tovarix {

/// Writes the page: inline CSS and SVG only, nothing fetched from anywhere,
/// light and dark colours, fits a phone's width. Texts come from the
/// catalogue in the current language. Arguments as for printMarkdown.
void printHtml(Writer& w, const result& res, std::string_view source, Nanos elapsed, const runOpts& opts);

/// s with &, <, >, " and ' replaced by character references.
std::string htmlEscape(std::string_view s);

}  // namespace tovarix
