#include "report/trend_html.h"

#include <string>
#include <vector>

#include "report/html.h"
#include "report/rank.h"
#include "report/trend_chart.h"
#include "report/trend_text.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

std::string td(const std::string& text, std::string_view cls = "") {
  return "<td" + (cls.empty() ? std::string() : " class=\"" + std::string(cls) + "\"") + ">" + htmlEscape(text) +
         "</td>";
}

std::string th(const std::string& text, std::string_view cls = "") {
  return "<th" + (cls.empty() ? std::string() : " class=\"" + std::string(cls) + "\"") + ">" + htmlEscape(text) +
         "</th>";
}

// Missing figures quiet, no answer and loss marked as in the run's table.
std::string_view markOf(const std::string& text) {
  if (text == "–") return "dim";
  if (text == "×") return "red";
  return "";
}

std::string tableSection(const trend& t) {
  const bool hours = hasHourBlocks(t);
  std::string s = "<section><h2>" + htmlEscape(T("tr_h_table")) + "</h2>\n<div class=\"scroll\"><table class=\"trend\">\n<thead><tr>" +
                  th(T("c_dns"), "name") + th(T("tc_proto"), "l") + th(T("tc_runs")) + th(T("tc_median")) +
                  th(T("tc_fastest")) + th(T("tc_rank")) + th(T("tc_lost"));
  if (hours) s += th(T("tc_best")) + th(T("tc_worst"));
  s += th(T("tc_latest")) + "</tr></thead>\n<tbody>\n";
  for (const auto& r : t.rows) {
    const std::string spread = spreadCell(r), loss = lossCell(r), latest = latestCell(r);
    s += "<tr>" + td(trendName(r), r.resolverId == t.summary.usual ? "name green" : "name") +
         td(std::string(protoName(r.proto)), "l") + td(std::to_string(r.runs)) + td(spread, markOf(spread)) +
         td(fastestCell(r)) + td(rankCell(r), markOf(rankCell(r))) + td(loss, loss == "0%" ? "" : "yellow");
    if (hours) s += td(blockCell(r.best), markOf(blockCell(r.best))) + td(worstCell(r), markOf(worstCell(r)));
    s += td(latest, markOf(latest)) + "</tr>\n";
  }
  return s + "</tbody></table></div>\n<p class=\"legend\">" + htmlEscape(trendLegend()) + "</p>\n</section>\n";
}

std::string summarySection(const trend& t) {
  std::string items;
  for (const auto& line : trendLines(t)) items += "<li>" + htmlEscape(plainText(line.spans)) + "</li>\n";
  return "<section><h2>" + htmlEscape(T("h_summary")) + "</h2>\n<ul class=\"summary\">\n" + items + "</ul>\n</section>\n";
}

std::string chartSection(const trend& t) {
  const auto rows = chartRows(t);
  if (rows.empty()) return "";
  return "<section><h2>" + htmlEscape(T("tr_h_chart")) + "</h2>\n<p class=\"sub\">" +
         htmlEscape(T("tr_h_chart_note", rows.size())) + "</p>\n" + chartKey(rows) + medianChart(rows) + "</section>\n";
}

std::string hoursSection(const trend& t) {
  return "<section><h2>" + htmlEscape(T("tr_h_hours")) + "</h2>\n" + hourStrip(t) + "</section>\n";
}

}  // namespace

void printTrendHtml(Writer& w, const trendView& v) {
  const std::string title = v.t.runs == 0 ? trendEmpty(v) : trendTitle(v);
  w.write("<!DOCTYPE html>\n<html lang=\"" + htmlEscape(curLang) + "\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" + htmlEscape(v.version + " · " + title) +
          "</title>\n<style>\n" + std::string(pageStyle()) + "\n" + chartStyle() + "\n</style>\n</head>\n<body>\n");
  w.write("<header><h1>" + htmlEscape(v.version) + "</h1><p class=\"sub\">" + htmlEscape(title) + "</p></header>\n");
  if (v.t.runs > 0) {
    w.write(summarySection(v.t));
    w.write(tableSection(v.t));
    w.write(chartSection(v.t));
    w.write(hoursSection(v.t));
  }
  w.write("<footer><p>" + htmlEscape(v.version) + "</p></footer>\n</body>\n</html>\n");
}

}  // namespace tovarix
