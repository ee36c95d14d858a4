#pragma once
// The result as one self-contained web page: the ranked table, every sample
// on a shared logarithmic axis, the handshakes, the summary.
#include <string>
#include <string_view>

#include "core/writer.h"
#include "report/model.h"

namespace tovarix {

/// Writes the page of m: inline CSS and SVG only, nothing fetched from
/// anywhere, light and dark colours, fits a phone's width. Texts are m's,
/// in the language it was made in; the samples and handshakes are drawn
/// from its rows' targets. It compares with no earlier run.
void printHtml(Writer& w, const report& m);

/// The page's style sheet, light and dark, for other pages of the same look.
std::string_view pageStyle();

/// s with &, <, >, " and ' replaced by character references.
std::string htmlEscape(std::string_view s);

}  // namespace tovarix
