#include "report/trend_csv.h"

#include <string>

#include "report/csv.h"
#include "report/json.h"
#include "report/trend_text.h"

namespace tovarix {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::string_view kHeader =
    "resolver,name,protocol,runs,measured,median_ms,q1_ms,q3_ms,fastest,ranked,rank,rank_q1,rank_q3,loss,down,"
    "best_from_hour,best_to_hour,best_ms,worst_from_hour,worst_to_hour,worst_ms,in_latest,latest_ms";

std::string ms(Nanos d) { return d < 0 ? std::string() : jsonNumber(msOf(d)); }
std::string place(double v) { return v < 0 ? std::string() : jsonNumber(v); }

std::string blockFields(const std::optional<blockFigure>& b) {
  if (!b) return ",,";
  return std::to_string(b->block.from) + "," + std::to_string(b->block.to) + "," + ms(b->median);
}

std::string rowLine(const trendRow& r) {
  std::string line = csvField(r.resolverId) + "," + csvField(untranslatedName(r)) + "," +
                     std::string(protoId(r.proto)) + "," + std::to_string(r.runs) + "," + std::to_string(r.measured);
  line += "," + ms(r.median) + "," + ms(r.q1) + "," + ms(r.q3);
  line += "," + std::to_string(r.fastest) + "," + std::to_string(r.ranked);
  line += "," + place(r.rank) + "," + place(r.rankQ1) + "," + place(r.rankQ3);
  line += "," + jsonNumber(roundShare(r.lossShare)) + "," + std::to_string(r.down);
  line += "," + blockFields(r.best) + "," + blockFields(r.worst);
  line += "," + std::string(r.inLatest ? "1" : "0") + "," + (r.inLatest ? ms(r.latest) : std::string());
  return line;
}

}  // namespace

void printTrendCsv(Writer& w, const trendView& v) {
  std::string s = std::string(kHeader) + std::string(kEol);
  for (const auto& r : v.t.rows) s += rowLine(r) + std::string(kEol);
  w.write(s);
}

}  // namespace tovarix
