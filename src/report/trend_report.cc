#include "report/trend_report.h"
namespace tovarix {
void printTrend(Writer& w, const trendView& v, const termStyle&) {
  if (v.t.runs == 0) w.write("No runs.\n");
  for (const auto& r : v.t.rows) w.write(r.name + "\n");
}
void printTrendReport(Writer& w, const trendView& v, reportFormat f) {
  if (f == reportFormat::json) {
    std::string names;
    for (const auto& r : v.t.rows) names += (names.empty() ? "\"" : ",\"") + r.name + "\"";
    w.write("{\"rows\":[" + names + "]}\n");
    return;
  }
  if (f == reportFormat::html) w.write("<svg>");
  for (const auto& r : v.t.rows) w.write(r.name + "\n");
}
}  // namespace tovarix
