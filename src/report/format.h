#pragma once
// The report files a run can be saved as: one table, as the protocols have.
#include <optional>
#include <string_view>

#include "core/writer.h"
#include "report/model.h"

namespace tovarix {

enum class reportFormat : std::uint8_t { md, json, csv, html };

struct reportFormatInfo {
  reportFormat format;
  std::string_view id;   // what -o takes, and the file's extension
};

inline constexpr reportFormatInfo kReportFormats[] = {
    {reportFormat::md, "md"},
    {reportFormat::json, "json"},
    {reportFormat::csv, "csv"},
    {reportFormat::html, "html"},
};

/// "md", "json", "csv" or "html".
constexpr std::string_view formatId(reportFormat f) {
  for (const auto& i : kReportFormats)
    if (i.format == f) return i.id;
  return "";
}

/// The format whose id is s; none for any other text.
std::optional<reportFormat> parseReportFormat(std::string_view s);

/// "md, json, csv or html", for messages.
std::string formatChoices();

/// Writes m to w in format f.
void printReport(Writer& w, const report& m, reportFormat f);

}  // namespace tovarix
