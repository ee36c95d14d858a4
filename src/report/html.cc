#include "report/html.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/stats.h"
#include "core/text.h"
#include "report/discovery_text.h"
#include "report/edge_text.h"
#include "report/rank.h"
#include "report/steps.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

// Samples sit between these percentages of a strip, so edge dots stay whole.
constexpr double kAxisFrom = 2;
constexpr double kAxisTo = 98;
// Below this the log axis would stretch over nothing measurable.
constexpr double kFloorMs = 0.001;
// With more decades than this, only the decades get labels.
constexpr double kLabelAllUpToDecades = 3;
constexpr double kTickSlack = 1.0001;  // keeps the axis end despite rounding in pow
constexpr int kStripHeight = 30;
constexpr int kJitterSteps = 9;  // dots of one row spread over this many pixels
constexpr int kCachedTop = 4;
constexpr int kUncachedTop = 17;
constexpr int kDotRadius = 3;
constexpr int kBarHeight = 14;
constexpr double kMinBarPct = 0.5;  // a step this small still shows
constexpr std::string_view kStepNames[] = {"tcp", "tls", "quic", "retry"};
constexpr std::string_view kLookupSwatch = "<rect class=\"lk\" x=\"1\" y=\"3\" width=\"12\" height=\"6\"/>";
constexpr std::string_view kEdgeSwatch = "<rect class=\"ed\" x=\"1\" y=\"3\" width=\"12\" height=\"6\"/>";

// Light and dark palettes; every colour below is a variable of these two.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark;--bg:#fff;--fg:#1b1f24;--mute:#59636e;--line:#d1d9e0;--band:#f6f8fa;\n"
    "--cached:#0969da;--uncached:#bc4c00;--med:#1b1f24;--p90:#8250df;--bar:#1a7f37;--warn:#fff8c5;\n"
    "--green:#1a7f37;--cyan:#0b7285;--yellow:#9a6700;--magenta:#a0369a;--red:#cf222e;\n"
    "--tcp:#0969da;--tls:#1a7f37;--quic:#8250df;--retry:#bc4c00}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--mute:#9198a1;--line:#3d444d;\n"
    "--band:#151b23;--cached:#4493f8;--uncached:#f0883e;--med:#e6edf3;--p90:#ab7df8;--bar:#3fb950;\n"
    "--warn:#3b2e00;--green:#3fb950;--cyan:#39c5cf;--yellow:#d29922;--magenta:#db61a2;--red:#f85149;\n"
    "--tcp:#4493f8;--tls:#3fb950;--quic:#ab7df8;--retry:#f0883e}}\n"
    // Han glyphs differ by region, so each CJK language gets its own families
    // first (Windows, macOS, Linux); other pages use the Simplified Chinese set.
    ":root{--cjk:\"Microsoft YaHei\",\"PingFang SC\",\"Hiragino Sans GB\",\"Noto Sans CJK SC\",\"Source Han Sans SC\"}\n"
    ":lang(zh-TW){--cjk:\"Microsoft JhengHei\",\"PingFang TC\",\"Noto Sans CJK TC\",\"Source Han Sans TC\"}\n"
    ":lang(ja){--cjk:\"Yu Gothic UI\",Meiryo,\"Hiragino Sans\",\"Hiragino Kaku Gothic ProN\",\"Noto Sans CJK JP\",\n"
    "\"Source Han Sans JP\"}\n"
    ":lang(ko){--cjk:\"Malgun Gothic\",\"Apple SD Gothic Neo\",\"Noto Sans CJK KR\",\"Source Han Sans KR\"}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0 auto;max-width:64rem;padding:1rem;background:var(--bg);color:var(--fg);\n"
    "font:15px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,\"Noto Sans\",var(--cjk),sans-serif;\n"
    "overflow-wrap:anywhere}\n"
    "h1{font-size:1.4rem;margin:0}h2{font-size:1.1rem;margin:1.6rem 0 .5rem}\n"
    ".sub,.legend,footer,.stat{color:var(--mute)}.legend,footer{font-size:.85rem}\n"
    ".warn{background:var(--warn);padding:.5rem .75rem;border-radius:6px}\n"
    ".summary{padding-left:1.2rem}.hint{color:var(--mute);margin:.2rem 0 0}\n"
    ".scroll{overflow-x:auto}\n"
    "table{border-collapse:collapse;font-variant-numeric:tabular-nums}\n"
    "th,td{padding:.3rem .6rem;border-bottom:1px solid var(--line);text-align:right;white-space:nowrap}\n"
    "th.name,td.name{text-align:left;white-space:normal}td.sec{text-align:center}\n"
    ".green{color:var(--green)}.cyan{color:var(--cyan)}.yellow{color:var(--yellow)}\n"
    ".magenta{color:var(--magenta)}.red{color:var(--red)}.dim{color:var(--mute)}\n"
    ".keys{display:flex;flex-wrap:wrap;gap:.3rem 1rem;font-size:.85rem;color:var(--mute);margin:.3rem 0}\n"
    ".row{margin:.4rem 0}.lbl{font-size:.9rem}.stat{font-size:.8rem}\n"
    "svg{display:block;width:100%;overflow:visible}\n"
    ".strip .band{fill:var(--band)}.grid{stroke:var(--line);stroke-width:1}\n"
    ".c{fill:var(--cached);fill-opacity:.75}.u{fill:var(--uncached);fill-opacity:.75}\n"
    ".med{stroke:var(--med);stroke-width:2.5}.p90{stroke:var(--p90);stroke-width:2;stroke-dasharray:3 2}\n"
    ".tick{fill:var(--mute);font-size:11px}.bar{fill:var(--bar)}\n"
    ".s-tcp{fill:var(--tcp)}.s-tls{fill:var(--tls)}.s-quic{fill:var(--quic)}.s-retry{fill:var(--retry)}\n"
    ".eb{height:7px;border-radius:2px;margin:2px 0}.eb.lk{background:var(--cached)}.eb.ed{background:var(--uncached)}\n"
    "rect.lk{fill:var(--cached)}rect.ed{fill:var(--uncached)}.hops{font-size:.8rem;color:var(--mute)}\n"
    "@media (max-width:30rem){body{padding:.6rem;font-size:14px}th,td{padding:.25rem .35rem}}";

std::string pct(double v) { return strf("%.2f%%", v); }

// The log axis every strip shares, in ms.
struct logAxis {
  double lo = 1, hi = 10;
  double at(double ms) const {
    const double v = std::max(ms, kFloorMs);
    const double f = (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    return kAxisFrom + std::clamp(f, 0.0, 1.0) * (kAxisTo - kAxisFrom);
  }
};

double toMs(Nanos d) { return static_cast<double>(d) / 1e6; }

// A target with the name its row shows.
struct named {
  const std::string* name;
  const target* t;
};

// The up targets that pass `keep`, in table order.
std::vector<named> upTargets(const report& m, const auto& keep) {
  std::vector<named> out;
  for (const auto& rw : m.rows)
    for (const target* t : rw.targets)
      if (t->up && keep(*t)) out.push_back({&rw.name.text, t});
  return out;
}

// Whole decades around lo..hi ms.
logAxis decadesAround(double lo, double hi) {
  logAxis a;
  a.lo = std::pow(10.0, std::floor(std::log10(std::max(lo, kFloorMs))));
  a.hi = std::pow(10.0, std::ceil(std::log10(std::max(hi, kFloorMs))));
  if (a.hi <= a.lo) a.hi = a.lo * 10;
  return a;
}

// Whole decades around every sample.
logAxis axisFor(const std::vector<named>& ts) {
  double lo = 0, hi = 0;
  bool any = false;
  for (const named& n : ts)
    for (const auto* samples : {&n.t->cached, &n.t->uncached})
      for (Nanos s : *samples) {
        const double ms = std::max(toMs(s), kFloorMs);
        lo = any ? std::min(lo, ms) : ms;
        hi = any ? std::max(hi, ms) : ms;
        any = true;
      }
  return any ? decadesAround(lo, hi) : logAxis{};
}

// 1-2-5 steps, or only the decades when the axis is wide.
std::vector<double> ticks(const logAxis& a) {
  const double decades = std::log10(a.hi) - std::log10(a.lo);
  const bool all = decades <= kLabelAllUpToDecades;
  std::vector<double> out;
  for (double d = a.lo; d <= a.hi * kTickSlack; d *= 10)
    for (double m : {1.0, 2.0, 5.0}) {
      if (!all && m != 1.0) continue;
      if (d * m <= a.hi * kTickSlack) out.push_back(d * m);
    }
  return out;
}

std::string tickLabel(double ms) { return ms < 1 ? strf("%g", ms) : strf("%.0f", ms); }

std::string axisSvg(const logAxis& a) {
  std::string s = "<svg class=\"axis\" height=\"16\" role=\"presentation\">";
  for (double v : ticks(a))
    s += "<text class=\"tick\" x=\"" + pct(a.at(v)) + "\" y=\"12\" text-anchor=\"middle\">" + tickLabel(v) + "</text>";
  return s + "</svg>\n";
}

void dots(std::string& s, const logAxis& a, const std::vector<Nanos>& samples, int top, std::string_view cls) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A fixed spread, not random: the same result draws the same page.
    const int y = top + kDotRadius + static_cast<int>((i * 4) % kJitterSteps);
    s += "<circle class=\"" + std::string(cls) + "\" cx=\"" + pct(a.at(toMs(samples[i]))) + "\" cy=\"" +
         std::to_string(y) + "\" r=\"" + std::to_string(kDotRadius) + "\"/>";
  }
}

std::string mark(const logAxis& a, Nanos d, std::string_view cls) {
  if (d < 0) return "";
  const std::string x = pct(a.at(toMs(d)));
  return "<line class=\"" + std::string(cls) + "\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"1\" y2=\"" +
         std::to_string(kStripHeight - 1) + "\"/>";
}

std::string label(const named& n) {
  return "<b>" + htmlEscape(*n.name) + "</b> " + std::string(protoName(n.t->proto));
}

// text, then the median's split into network and resolver when known.
std::string withDistance(const std::string& text, const target& t) {
  const std::string d = distanceText(t);
  return d.empty() ? text : text + " · " + d;
}

std::string strip(const logAxis& a, const named& n) {
  const target& t = *n.t;
  std::string s = "<div class=\"row\"><div class=\"lbl\">" + label(n) + " <span class=\"stat\">" +
                  htmlEscape(withDistance(T("h_stats", fmtMS(median(t)), fmtMS(p90(t)), fmtMS(uncachedMed(t))), t)) +
                  "</span></div>\n<svg class=\"strip\" height=\"" + std::to_string(kStripHeight) +
                  "\" role=\"img\" aria-label=\"" + htmlEscape(*n.name + " " + std::string(protoName(t.proto))) +
                  "\"><rect class=\"band\" x=\"0\" y=\"0\" width=\"100%\" height=\"" + std::to_string(kStripHeight) +
                  "\"/>";
  for (double v : ticks(a)) {
    const std::string x = pct(a.at(v));
    s += "<line class=\"grid\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"0\" y2=\"" +
         std::to_string(kStripHeight) + "\"/>";
  }
  dots(s, a, t.cached, kCachedTop, "c");
  dots(s, a, t.uncached, kUncachedTop, "u");
  s += mark(a, median(t), "med") + mark(a, p90(t), "p90");
  return s + "</svg></div>\n";
}

std::string keyItem(std::string_view svg, std::string_view text) {
  return "<span><svg width=\"14\" height=\"12\" style=\"display:inline;width:14px\">" + std::string(svg) + "</svg> " +
         htmlEscape(text) + "</span>";
}

std::string samplesSection(const report& m) {
  const auto ts = upTargets(m, [](const target& t) { return !(t.cached.empty() && t.uncached.empty()); });
  if (ts.empty()) return "";
  const logAxis a = axisFor(ts);
  std::string s = "<section><h2>" + htmlEscape(T("h_samples")) + "</h2>\n<div class=\"keys\">";
  s += keyItem("<circle class=\"c\" cx=\"7\" cy=\"6\" r=\"4\"/>", T("h_key_cached"));
  s += keyItem("<circle class=\"u\" cx=\"7\" cy=\"6\" r=\"4\"/>", T("h_key_uncached"));
  s += keyItem("<line class=\"med\" x1=\"7\" x2=\"7\" y1=\"0\" y2=\"12\"/>", T("h_key_median"));
  s += keyItem("<line class=\"p90\" x1=\"7\" x2=\"7\" y1=\"0\" y2=\"12\"/>", T("h_key_p90"));
  s += "</div>\n" + axisSvg(a);
  for (const named& n : ts) s += strip(a, n);
  return s + axisSvg(a) + "</section>\n";
}

// The axis of a discovery: whole decades around every median and interval.
logAxis raceAxis(const discovery& d) {
  std::vector<Nanos> all;
  for (const auto* group : {&d.finalists, &d.others})
    for (const standing& st : *group)
      for (Nanos v : {st.median, st.lo, st.hi})
        if (v > 0) all.push_back(v);
  if (all.empty()) return logAxis{};
  const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
  return decadesAround(toMs(*lo), toMs(*hi));
}

std::string raceStrip(const std::string& label, const std::string& body) {
  return "<div class=\"row\"><div class=\"lbl\">" + label + "</div>\n<svg class=\"strip\" height=\"" +
         std::to_string(kStripHeight) + "\" role=\"img\" aria-label=\"" + htmlEscape(label) +
         "\"><rect class=\"band\" x=\"0\" y=\"0\" width=\"100%\" height=\"" + std::to_string(kStripHeight) +
         "\"/>" + body + "</svg></div>\n";
}

// The race: each finalist's interval for its median, then where the cut
// and the eliminated candidates stood.
std::string raceSection(const report& m) {
  const discovery* d = m.facts.found;
  if (!d || d->finalists.empty()) return "";
  const logAxis a = raceAxis(*d);
  std::string s = "<section><h2>" + htmlEscape(T("h_race")) + "</h2>\n<p class=\"sub\">" + htmlEscape(T("h_race_note")) +
                  "</p>\n" + axisSvg(a);
  for (const standing& f : d->finalists) {
    std::string body;
    if (f.lo >= 0 && f.hi >= 0) {
      const double x = a.at(toMs(f.lo));
      body += "<rect class=\"c\" x=\"" + pct(x) + "\" y=\"4\" width=\"" + pct(std::max(0.0, a.at(toMs(f.hi)) - x)) +
              "\" height=\"" + std::to_string(kStripHeight - 8) + "\"/>";
    }
    body += mark(a, f.median, "med");
    s += raceStrip("<b>" + htmlEscape(f.r->Name) + "</b> " + std::string(protoName(f.proto)) + " <span class=\"stat\">" +
                          htmlEscape(fmtMS(f.median)) + " ms</span>", body);
  }
  for (const auto& [where, word] : {std::pair{stage::eliminated, "x_eliminated"}, {stage::cut, "x_cut"}}) {
    std::vector<Nanos> meds;
    for (const standing& o : d->others)
      if (o.where == where && o.median > 0) meds.push_back(o.median);
    if (meds.empty()) continue;
    std::string body;
    dots(body, a, meds, kCachedTop, where == stage::cut ? "u" : "c");
    s += raceStrip(htmlEscape(groupDigits(static_cast<std::int64_t>(meds.size())) + " " + T(word)), body);
  }
  return s + axisSvg(a) + "</section>\n";
}

std::string barRect(std::string_view cls, double x, double w) {
  return "<rect class=\"" + std::string(cls) + "\" x=\"" + pct(x) + "\" y=\"0\" width=\"" + pct(w) + "\" height=\"" +
         std::to_string(kBarHeight) + "\"/>";
}

// One bar per target, stacked by step when the steps are known, each step
// as wide as its share of the slowest handshake.
std::string handshakeBar(const target& t, Nanos most) {
  const auto share = [most](Nanos d) { return 100.0 * static_cast<double>(d) / static_cast<double>(most); };
  const auto steps = handshakeSteps(t.hsParts);
  std::string s = "<svg height=\"" + std::to_string(kBarHeight) + "\" role=\"img\" aria-label=\"" +
                  htmlEscape(steps.empty() ? fmtMS(t.hsParts.total) : stepsText(t.hsParts)) + "\">";
  if (steps.empty())
    return s + "<rect class=\"bar\" x=\"0\" y=\"0\" width=\"" + pct(std::max(kMinBarPct, share(t.hsParts.total))) +
           "\" height=\"" + std::to_string(kBarHeight) + "\" rx=\"2\"/></svg>";
  s += "<title>" + htmlEscape(stepsText(t.hsParts)) + "</title>";
  double x = 0;
  for (const hsStep& st : steps) {
    const double w = std::max(kMinBarPct, share(st.d));
    s += barRect("s-" + std::string(st.name), x, w);
    x += w;
  }
  return s + "</svg>";
}

// The key to the steps' colours: only the steps some bar shows.
std::string stepKey(const std::vector<named>& ts) {
  std::string keys;
  for (std::string_view name : kStepNames) {
    const bool shown = std::any_of(ts.begin(), ts.end(), [name](const named& n) {
      const auto steps = handshakeSteps(n.t->hsParts);
      return std::any_of(steps.begin(), steps.end(), [name](const hsStep& st) { return st.name == name; });
    });
    if (shown)
      keys += keyItem("<rect class=\"s-" + std::string(name) + "\" x=\"1\" y=\"2\" width=\"12\" height=\"8\"/>", name);
  }
  return keys.empty() ? keys : "<div class=\"keys\">" + keys + "</div>\n";
}

std::string handshakeSection(const report& m) {
  const auto ts = upTargets(m, [](const target& t) { return t.hsParts.total > 0; });
  if (ts.empty()) return "";
  Nanos most = 0;
  for (const named& n : ts) most = std::max(most, n.t->hsParts.total);
  std::string s = "<section><h2>" + htmlEscape(T("h_handshakes")) + "</h2>\n" + stepKey(ts);
  for (const named& n : ts) {
    // The heading names the unit, so the number stands alone in every language.
    std::string stat = fmtMS(n.t->hsParts.total);
    if (const std::string steps = stepsText(n.t->hsParts); !steps.empty()) stat += " = " + steps;
    s += "<div class=\"row\"><div class=\"lbl\">" + label(n) + " <span class=\"stat\">" + htmlEscape(stat) +
         "</span></div>" + handshakeBar(*n.t, most) + "</div>\n";
  }
  return s + "</section>\n";
}

// A bar as wide as its share of the longest bar in the section.
std::string pairBar(std::string_view cls, Nanos d, Nanos most) {
  const double share = d < 0 ? 0 : std::max(kMinBarPct, 100.0 * static_cast<double>(d) / static_cast<double>(most));
  return "<div class=\"eb " + std::string(cls) + "\" style=\"width:" + pct(share) + "\"></div>";
}

// Each name with its round trip or the word for why there is none, its
// address in the title.
std::string hopList(const target& t) {
  std::string s;
  for (const auto& h : t.edgeHops) {
    if (!s.empty()) s += " · ";
    s += "<span" + (h.address.empty() ? std::string() : " title=\"" + htmlEscape(h.address) + "\"") + ">" +
         htmlEscape(h.name + " " + edgeHopText(h)) + "</span>";
  }
  return "<div class=\"hops\">" + s + "</div>";
}

// Each resolver's lookup beside the round trip to the web servers its
// answers named: what a page waits for before its first byte.
std::string edgeSection(const report& m) {
  std::vector<named> ts;
  Nanos most = 0;
  for (const auto& rw : m.rows) {
    if (!rw.best || rw.best->edgeHops.empty()) continue;
    ts.push_back({&rw.name.text, rw.best});
    most = std::max({most, median(*rw.best), rw.best->edge});
  }
  if (ts.empty() || most <= 0) return "";
  std::string s = "<section><h2>" + htmlEscape(T("h_edge")) + "</h2>\n<p class=\"sub\">" +
                  htmlEscape(T("h_edge_note")) + "</p>\n<div class=\"keys\">" +
                  keyItem(kLookupSwatch, T("h_key_lookup")) + keyItem(kEdgeSwatch, T("h_key_edge")) + "</div>\n";
  if (const edgeBaseline& b = m.baseline; !b.name.empty() && b.rtt >= 0)
    s += "<p class=\"stat\" title=\"" + htmlEscape(b.address) + "\">" +
         htmlEscape(T("h_edge_base", b.name, fmtMS(b.rtt))) + "</p>\n";
  for (const named& n : ts) {
    const target& t = *n.t;
    const std::string name = n.t == m.forWeb ? "<b class=\"green\">" : "<b>";
    s += "<div class=\"row\"><div class=\"lbl\">" + name + htmlEscape(*n.name) + "</b> " +
         std::string(protoName(t.proto)) + " <span class=\"stat\">" +
         htmlEscape(T("h_edge_stats", fmtMS(median(t)), fmtMS(t.edge), fmtMS(webTime(t)))) + "</span></div>" +
         pairBar("lk", median(t), most) + pairBar("ed", t.edge, most) + hopList(t) + "</div>\n";
  }
  return s + "</section>\n";
}

// Tones as class names of the page.
std::string_view toneClass(Tone tone) {
  switch (tone) {
    case Tone::good: return "green";
    case Tone::accent: return "cyan";
    case Tone::warn: return "yellow";
    case Tone::poor: return "magenta";
    case Tone::bad: return "red";
    default: return "dim";
  }
}

// Under the table: every target that failed, with the step and kind of its
// failure, so a column of × can be read without hovering each cell.
std::string failureList(const report& m) {
  std::string items;
  for (const auto& f : m.failures) items += "<li>" + htmlEscape(f) + "</li>\n";
  return items.empty() ? std::string() : "<ul class=\"failures\">\n" + items + "</ul>\n";
}

std::string tableCell(const cell& c, std::string_view cls) {
  return "<td class=\"" + std::string(cls) + "\"" +
         (c.title.empty() ? std::string() : " title=\"" + htmlEscape(c.title) + "\"") + ">" + htmlEscape(c.text) +
         "</td>";
}

// The ranked table as in the Markdown report, its cells toned as on the terminal.
std::string tableSection(const report& m) {
  std::string s = "<section><h2>" + htmlEscape(T("h_ranking")) +
                  "</h2>\n<div class=\"scroll\"><table>\n<thead><tr><th>#</th><th class=\"name\">" +
                  htmlEscape(T("c_dns")) + "</th>";
  for (const auto& name : m.columns) s += "<th>" + name + "</th>";
  s += "<th>" + htmlEscape(T("c_uncached")) + "</th>";
  if (m.edgeChecked) s += "<th>" + htmlEscape(T("c_edge")) + "</th>";
  s += "<th>DNSSEC</th><th>ECS</th></tr></thead>\n<tbody>\n";
  for (const auto& rw : m.rows) {
    s += "<tr><td>" + rw.rank + "</td><td class=\"name\">" + htmlEscape(rw.name.text) + "</td>";
    for (const cell& c : rw.cells) s += tableCell(c, toneClass(c.tone));
    // DNSSEC as in the Markdown file, ECS as on the terminal.
    s += "<td>" + rw.uncached.text + "</td>";
    if (m.edgeChecked) s += "<td>" + rw.edge.text + "</td>";
    s += "<td class=\"sec green\">" + std::string(rw.validates ? "✓" : "") +
         "</td><td class=\"sec " + std::string(toneClass(rw.ecs.tone)) + "\">" + rw.ecs.text + "</td></tr>\n";
  }
  s += "</tbody></table></div>\n<p class=\"legend\">" + htmlEscape(m.legend) + "</p>\n";
  if (!m.legendEdge.empty()) s += "<p class=\"legend\">" + htmlEscape(m.legendEdge) + "</p>\n";
  if (!m.legendStar.empty()) s += "<p class=\"legend\">" + htmlEscape(m.legendStar) + "</p>\n";
  return s + failureList(m) + "</section>\n";
}

// The summary's bullets as a list, hints after it. The page compares with no
// earlier run, so lines about one stay out.
std::string summarySection(const report& m) {
  std::string items, rest;
  for (const auto& line : m.summary) {
    if (line.sinceEarlier) continue;
    const std::string text = plainText(line.spans);
    if (line.kind == lineKind::bullet) items += "<li>" + htmlEscape(text) + "</li>\n";
    else rest += "<p class=\"hint\">" + htmlEscape(trimSpace(text)) + "</p>\n";
  }
  std::string s = "<section><h2>" + htmlEscape(T("h_summary")) + "</h2>\n";
  if (!items.empty()) s += "<ul class=\"summary\">\n" + items + "</ul>\n";
  return s + rest + "</section>\n";
}

}  // namespace

std::string_view pageStyle() { return kStyle; }

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void printHtml(Writer& w, const report& m) {
  const std::string& head = m.headAllRows;
  w.write("<!DOCTYPE html>\n<html lang=\"" + htmlEscape(curLang) + "\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" + htmlEscape(m.version + " · " + head) +
          "</title>\n<style>\n" + std::string(kStyle) + "\n</style>\n</head>\n<body>\n");
  w.write("<header><h1>" + htmlEscape(m.version) + "</h1><p class=\"sub\">" + htmlEscape(head) + "<br>" +
          htmlEscape(m.fromLabel) + " <b>" + htmlEscape(m.origin) + "</b></p></header>\n");
  if (!m.warning.empty()) w.write("<p class=\"warn\">" + htmlEscape(m.warning) + "</p>\n");
  w.write(summarySection(m));
  w.write(tableSection(m));
  w.write(edgeSection(m));
  w.write(raceSection(m));
  w.write(samplesSection(m));
  w.write(handshakeSection(m));
  w.write("<footer><p>" + htmlEscape(m.took) + "</p></footer>\n</body>\n</html>\n");
}

}  // namespace tovarix
