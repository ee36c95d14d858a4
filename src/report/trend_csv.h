#pragma once
// The trend's rows as comma-separated values, for spreadsheets and scripts.
#include "core/writer.h"
#include "report/trend_report.h"

namespace tovarix {

/// Writes a header line and one line per row in the trend's order (CRLF
/// line ends, fields quoted when they need it); ms with two decimals, empty
/// fields for figures it lacks. No text in it is translated.
void printTrendCsv(Writer& w, const trendView& v);

}  // namespace tovarix
