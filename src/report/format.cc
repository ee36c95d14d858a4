#include "report/format.h"

#include <string>

#include "report/csv.h"
#include "report/html.h"
#include "report/json.h"
#include "report/markdown.h"

namespace tovarix {

std::optional<reportFormat> parseReportFormat(std::string_view s) {
  for (const auto& i : kReportFormats)
    if (i.id == s) return i.format;
  return std::nullopt;
}

std::string formatChoices() {
  std::string out;
  const std::size_t n = std::size(kReportFormats);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += kReportFormats[i].id;
  }
  return out;
}

void printReport(Writer& w, const report& m, reportFormat f) {
  switch (f) {
    case reportFormat::md: printMarkdown(w, m); return;
    case reportFormat::json: w.write(toJSON(m) + "\n"); return;
    case reportFormat::csv: printCsv(w, *m.res); return;
    case reportFormat::html: printHtml(w, m); return;
  }
}

}  // namespace tovarix
