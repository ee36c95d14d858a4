/*
 * Writes the report as a Markdown table with its title, legend and footer. printMarkdown builds
 * the heading and rowLine each row under the same two conditions, the edge check and an earlier
 * run, so a column added or moved in one must change in the other too.
 */
#include "report/markdown.h"

#include <string>

#include "core/build_settings.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

std::string rowLine(const report& m, const tableRow& rw) {
  std::string line = "| " + rw.rank + " | " + rw.name.text + " |";
  for (const cell& c : rw.cells) line += " " + c.text + " |";
  line += " " + rw.uncached.text + " |";
  if (m.edgeChecked) line += " " + rw.edge.text + " |";
  // A row that does not validate still gets its empty cell; without it the change column would
  // slide under DNSSEC.
  line += " " + std::string(rw.validates ? "✓" : "") + " |";
  if (m.facts.earlier) line += " " + rw.change.text + " |";
  return line + "\n";
}

}  // namespace

void printMarkdown(Writer& w, const report& m) {
  std::string head = "| # | " + T("c_dns") + " |";
  std::string align = "|---:|---|";
  // The alignment line grows with the heading, because a Markdown table needs as many delimiter
  // cells as header cells.
  for (const auto& name : m.columns) {
    head += " " + name + " |";
    align += "---:|";
  }
  head += " " + T("c_uncached") + " |";
  align += "---:|";
  if (m.edgeChecked) {
    head += " " + T("c_edge") + " |";
    align += "---:|";
  }
  head += " DNSSEC |";
  align += ":---:|";
  if (m.facts.earlier) {
    head += " " + T("c_change") + " |";
    align += "---:|";
  }
  w.write("**" + m.version + "** · " + m.headAllRows + " · " + m.fromLabel + " " + m.origin + "\n\n" + head + "\n" +
          align + "\n");
  for (const auto& rw : m.rows) w.write(rowLine(m, rw));
  w.write("\n" + m.legend + "\n");
  // The leading line break leaves a blank line, which makes each text a paragraph of its own.
  if (!m.legendEdge.empty()) w.write("\n" + m.legendEdge + "\n");
  if (!m.warning.empty()) w.write("\n" + m.warning + "\n");
  w.write("\n" + m.took + " · " + std::string(siteURL) + "\n");
}

}  // namespace tovarix
