/*
 * Renders a trend as Markdown, building the page in one string and handing it to the writer in a
 * single call. Cells, title, summary and legend come from the helpers the terminal table uses too.
 * Head and rows are assembled separately, so both must list their columns in the same order.
 */
#include "report/trend_markdown.h"

#include <string>
#include <vector>

#include "core/build_settings.h"
#include "report/rank.h"
#include "report/trend_text.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

// A cell's text that cannot end the cell early.
std::string mdCell(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string rowLine(const trendRow& r, bool hours) {
  std::vector<std::string> cells = {mdCell(trendName(r)), std::string(protoName(r.proto)), std::to_string(r.runs),
                                    spreadCell(r), fastestCell(r), rankCell(r), lossCell(r)};
  if (hours) {
    cells.push_back(blockCell(r.best));
    cells.push_back(worstCell(r));
  }
  cells.push_back(latestCell(r));
  std::string line = "|";
  for (const auto& c : cells) line += " " + c + " |";
  return line + "\n";
}

std::string tableHead(bool hours) {
  std::vector<std::string> heads = {T("c_dns"), T("tc_proto"), T("tc_runs"), T("tc_median"), T("tc_fastest"),
                                    T("tc_rank"), T("tc_lost")};
  if (hours) {
    heads.push_back(T("tc_best"));
    heads.push_back(T("tc_worst"));
  }
  heads.push_back(T("tc_latest"));
  std::string head = "|", align = "|";
  for (std::size_t i = 0; i < heads.size(); ++i) {
    head += " " + heads[i] + " |";
    // Name and protocol align left, the figures after them right.
    align += i < 2 ? "---|" : "---:|";
  }
  return head + "\n" + align + "\n";
}

}  // namespace

void printTrendMarkdown(Writer& w, const trendView& v) {
  if (v.t.runs == 0) {
    w.write("**" + v.version + "** · " + trendEmpty(v) + "\n");
    return;
  }
  // Decided once for the whole table, so that head and rows agree on 8 or 10 columns.
  const bool hours = hasHourBlocks(v.t);
  std::string s = "**" + v.version + "** · " + trendTitle(v) + "\n\n" + tableHead(hours);
  for (const auto& r : v.t.rows) s += rowLine(r, hours);
  s += "\n";
  for (const auto& line : trendLines(v.t)) s += "- " + plainText(line.spans) + "\n";
  // The empty line ends the list; without it Markdown would read the legend as part of the last
  // bullet.
  s += "\n" + trendLegend() + "\n\n" + std::string(siteURL) + "\n";
  w.write(s);
}

}  // namespace tovarix
