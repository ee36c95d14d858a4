#include "report/trend_chart.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/text.h"
#include "platform/local_time.h"
#include "report/html.h"
#include "report/rank.h"
#include "report/trend_text.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

// The chart's own units; the page scales it to its width.
constexpr double kWidth = 720;
constexpr double kHeight = 260;
constexpr double kLeft = 44, kRight = 12, kTop = 28, kBottom = 28;
constexpr double kUnitY = 12;  // the ms axis names its unit above its top label
constexpr int kMsTicks = 5;          // about this many lines across the ms axis
constexpr int kMostDateTicks = 6;    // labels on the time axis at most
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHalfDay = kDay / 2;
constexpr double kHourLabelsBelowDays = 2;  // shorter periods label hours too
constexpr std::size_t kDotsUpTo = 40;       // lines with fewer points show each one
constexpr double kDotRadius = 2.5;
constexpr int kHours = 24;
constexpr int kHourLabelEvery = 3;
constexpr double kLightest = 0.12, kDarkest = 0.9;  // the strip's shades, as opacity

// Eight colours each light and dark, told apart also by people who confuse red and green.
constexpr std::string_view kLight[kChartLines] = {"#0969da", "#bc4c00", "#1a7f37", "#8250df",
                                                  "#cf222e", "#0b7285", "#a0369a", "#6e7781"};
constexpr std::string_view kDark[kChartLines] = {"#4493f8", "#f0883e", "#3fb950", "#ab7df8",
                                                 "#f85149", "#39c5cf", "#db61a2", "#9198a1"};

std::string num(double v) { return strf("%.1f", v); }

double msOfPoint(Nanos d) { return static_cast<double>(d) / 1e6; }

// A round step near span / n: 1, 2 or 5 times a power of ten.
double roundStep(double span, int n) {
  const double raw = span / n;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

struct axes {
  std::int64_t t0 = 0, t1 = 1;
  double top = 1, step = 1;  // ms
  double x(std::int64_t at) const {
    return kLeft + (kWidth - kLeft - kRight) * static_cast<double>(at - t0) / static_cast<double>(t1 - t0);
  }
  double y(double ms) const { return kHeight - kBottom - (kHeight - kBottom - kTop) * ms / top; }
};

axes axesFor(const std::vector<const trendRow*>& rows) {
  axes a;
  bool any = false;
  double most = 0;
  for (const trendRow* r : rows)
    for (const auto& p : r->series) {
      a.t0 = any ? std::min(a.t0, p.at) : p.at;
      a.t1 = any ? std::max(a.t1, p.at) : p.at;
      most = std::max(most, msOfPoint(p.median));
      any = true;
    }
  // One moment alone sits in the middle of a day.
  if (a.t1 <= a.t0) {
    a.t0 -= kHalfDay;
    a.t1 += kHalfDay;
  }
  if (most <= 0) most = 1;
  a.step = roundStep(most, kMsTicks);
  a.top = std::ceil(most / a.step) * a.step;
  return a;
}

std::string msAxis(const axes& a) {
  std::string s;
  for (double v = 0; v <= a.top + a.step / 2; v += a.step) {
    const std::string y = num(a.y(v));
    s += "<line class=\"grid\" x1=\"" + num(kLeft) + "\" x2=\"" + num(kWidth - kRight) + "\" y1=\"" + y + "\" y2=\"" +
         y + "\"/><text class=\"tick\" x=\"" + num(kLeft - 6) + "\" y=\"" + num(a.y(v) + 4) +
         "\" text-anchor=\"end\">" + strf("%g", v) + "</text>";
  }
  return s + "<text class=\"tick\" x=\"" + num(kLeft - 6) + "\" y=\"" + num(kUnitY) +
         "\" text-anchor=\"end\">ms</text>";
}

std::string dateLabel(std::int64_t at, bool withHour) {
  const std::string date = localDate(at);
  return withHour ? date.substr(5) + strf(" %02dh", localClockAt(at).hour) : date;
}

// Labels a day or more apart name each date once; shorter periods name hours.
std::string timeAxis(const axes& a) {
  const double days = static_cast<double>(a.t1 - a.t0) / kDay;
  const bool hours = days < kHourLabelsBelowDays;
  const int n = hours ? 3 : std::min(kMostDateTicks, static_cast<int>(days) + 1);
  std::string s;
  for (int i = 0; i < n; ++i) {
    const std::int64_t at = a.t0 + (a.t1 - a.t0) * i / (n - 1);
    const char* anchor = i == 0 ? "start" : i + 1 == n ? "end" : "middle";
    s += "<text class=\"tick\" x=\"" + num(a.x(at)) + "\" y=\"" + num(kHeight - 8) + "\" text-anchor=\"" + anchor +
         "\">" + htmlEscape(dateLabel(at, hours)) + "</text>";
  }
  return s;
}

std::string lineOf(const axes& a, const trendRow& r, std::size_t i) {
  std::string s = "<g class=\"s" + std::to_string(i) + "\"><title>" +
                  htmlEscape(trendName(r) + " " + std::string(protoName(r.proto))) + "</title>";
  std::string points;
  for (const auto& p : r.series) points += (points.empty() ? "" : " ") + num(a.x(p.at)) + "," + num(a.y(msOfPoint(p.median)));
  if (r.series.size() > 1) s += "<polyline class=\"ln\" points=\"" + points + "\"/>";
  if (r.series.size() <= kDotsUpTo)
    for (const auto& p : r.series)
      s += "<circle cx=\"" + num(a.x(p.at)) + "\" cy=\"" + num(a.y(msOfPoint(p.median))) + "\" r=\"" +
           num(kDotRadius) + "\"/>";
  return s + "</g>";
}

double shade(double v, double lo, double hi) {
  if (hi <= lo) return (kLightest + kDarkest) / 2;
  return kLightest + (kDarkest - kLightest) * (v - lo) / (hi - lo);
}

// The cells and what they show: medians of one row, or run counts.
struct hourShades {
  std::vector<double> value = std::vector<double>(kHours, -1);  // -1: no runs
  std::vector<std::string> title = std::vector<std::string>(kHours);
  std::string caption;
};

std::string hourName(int h) { return strf("%02dh", h); }

hourShades shadesOf(const trend& t) {
  hourShades s;
  const trendRow* usual = t.summary.usual.empty() ? nullptr : bestRowOf(t, t.summary.usual);
  if (usual && usual->byHour.size() == kHours) {
    Nanos lo = -1, hi = -1;
    for (int h = 0; h < kHours; ++h) {
      const hourFigure& f = usual->byHour[static_cast<std::size_t>(h)];
      if (f.runs == 0 || f.median < 0) continue;
      s.value[static_cast<std::size_t>(h)] = static_cast<double>(f.median);
      s.title[static_cast<std::size_t>(h)] = T("tr_h_hour_ms", hourName(h), fmtMS(f.median), f.runs);
      lo = lo < 0 ? f.median : std::min(lo, f.median);
      hi = std::max(hi, f.median);
    }
    if (hi >= 0) {
      s.caption = T("tr_h_hours_ms", trendName(*usual), fmtMS(lo), fmtMS(hi));
      return s;
    }
  }
  std::int64_t lo = -1, hi = 0;
  for (int h = 0; h < kHours; ++h) {
    const std::int64_t n = t.runsByHour.size() == kHours ? t.runsByHour[static_cast<std::size_t>(h)] : 0;
    if (n == 0) continue;
    s.value[static_cast<std::size_t>(h)] = static_cast<double>(n);
    s.title[static_cast<std::size_t>(h)] = T("tr_h_hour_runs", hourName(h), n);
    lo = lo < 0 ? n : std::min(lo, n);
    hi = std::max(hi, n);
  }
  s.caption = T("tr_h_hours_runs", std::max<std::int64_t>(lo, 0), hi);
  return s;
}

}  // namespace

std::vector<const trendRow*> chartRows(const trend& t) {
  std::vector<const trendRow*> out;
  std::set<std::string> seen;
  for (const auto& r : t.rows) {
    if (out.size() == kChartLines) break;
    if (r.median < 0 || r.series.empty() || !seen.insert(r.resolverId).second) continue;
    out.push_back(&r);
  }
  return out;
}

std::string medianChart(const std::vector<const trendRow*>& rows) {
  if (rows.empty()) return "";
  const axes a = axesFor(rows);
  std::string s = "<div class=\"scroll\"><svg class=\"chart\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
                  "\" role=\"img\" aria-label=\"" + htmlEscape(T("tr_h_chart")) + "\">";
  s += msAxis(a) + timeAxis(a);
  for (std::size_t i = 0; i < rows.size(); ++i) s += lineOf(a, *rows[i], i);
  return s + "</svg></div>\n";
}

std::string chartKey(const std::vector<const trendRow*>& rows) {
  std::string s = "<div class=\"keys\">";
  for (std::size_t i = 0; i < rows.size(); ++i)
    s += "<span><i class=\"sw k" + std::to_string(i) + "\"></i> " +
         htmlEscape(trendName(*rows[i]) + " " + std::string(protoName(rows[i]->proto)) + " · " +
                    fmtMS(rows[i]->median)) +
         "</span>";
  return s + "</div>\n";
}

std::string chartStyle() {
  std::string light = ":root{", dark = "@media (prefers-color-scheme:dark){:root{", classes;
  for (std::size_t i = 0; i < kChartLines; ++i) {
    const std::string n = std::to_string(i);
    light += "--s" + n + ":" + std::string(kLight[i]) + ";";
    dark += "--s" + n + ":" + std::string(kDark[i]) + ";";
    classes += ".s" + n + "{stroke:var(--s" + n + ");fill:var(--s" + n + ")}.k" + n + "{background:var(--s" + n + ")}";
  }
  return light + "}\n" + dark + "}}\n" + classes + "\n" +
         ".chart{min-width:34rem}polyline.ln{fill:none;stroke-width:2;stroke-linejoin:round}\n"
         ".sw{display:inline-block;width:14px;height:4px;vertical-align:middle;border-radius:2px}\n"
         ".hours{display:grid;grid-template-columns:repeat(24,1fr);gap:2px;margin:.4rem 0 .1rem}\n"
         ".hc{position:relative;height:1.8rem;border:1px solid var(--line);border-radius:3px;overflow:hidden}\n"
         ".hc i{position:absolute;inset:0;background:var(--cached)}\n"
         "td.l,th.l{text-align:left}.trend td.name{min-width:8rem;overflow-wrap:normal}\n"
         ".hl{font-size:.7rem;color:var(--mute);text-align:left;white-space:nowrap}";
}

std::string hourStrip(const trend& t) {
  const hourShades s = shadesOf(t);
  double lo = -1, hi = -1;
  for (double v : s.value)
    if (v >= 0) {
      lo = lo < 0 ? v : std::min(lo, v);
      hi = std::max(hi, v);
    }
  std::string cells, labels;
  for (int h = 0; h < kHours; ++h) {
    const double v = s.value[static_cast<std::size_t>(h)];
    const std::string& title = s.title[static_cast<std::size_t>(h)];
    cells += "<div class=\"hc\"" + (title.empty() ? std::string() : " title=\"" + htmlEscape(title) + "\"") + ">" +
             (v < 0 ? std::string() : "<i style=\"opacity:" + strf("%.2f", shade(v, lo, hi)) + "\"></i>") + "</div>";
    labels += "<div class=\"hl\">" + (h % kHourLabelEvery == 0 ? strf("%02d", h) : std::string()) + "</div>";
  }
  return "<p class=\"sub\">" + htmlEscape(s.caption) + "</p>\n<div class=\"hours\">" + cells +
         "</div>\n<div class=\"hours\">" + labels + "</div>\n";
}

}  // namespace tovarix
