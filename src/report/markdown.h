#pragma once
// The result table as a Markdown file.
#include "core/writer.h"
#include "report/model.h"

namespace tovarix {

/// Writes the title, the ranked table of m without colour, the legend and
/// the footer. With an earlier run the table ends in a column with each
/// row's change of median since then.
void printMarkdown(Writer& w, const report& m);

}  // namespace tovarix
