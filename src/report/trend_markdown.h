#pragma once
// The trend as a Markdown file.
#include "core/writer.h"
#include "report/trend_report.h"

namespace tovarix {

/// Writes the title, the table of rows, the summary as a list and the
/// legend; only the title and the empty line when no run was counted.
void printTrendMarkdown(Writer& w, const trendView& v);

}  // namespace tovarix
