#pragma once
// The human-readable outcome of a run on the terminal.
#include <cstddef>

#include "core/writer.h"
#include "report/model.h"

namespace tovarix {

/// How the terminal report is drawn.
struct termStyle {
  bool color = false;    // colour sequences for the tones
  std::size_t cols = 0;  // the terminal's width; 0: no terminal
  bool verbose = false;  // one detail line per target under the table
};

/// Writes title, origin, warning, the ranked table (with one detail line per
/// target when verbose), the summary, legend and footer of m. With an
/// earlier run the table ends in a column with each row's change of median
/// since then. A table wider than style.cols is narrowed, and the text
/// lines are wrapped to it.
void printResult(Writer& w, const report& m, const termStyle& style);

}  // namespace tovarix
