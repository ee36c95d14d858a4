/*
 * Turns a finished run, or a resolver list, into JSON text. Both entry points drive one jsonWriter
 * through the write helpers, which append to the same buffer, so the order of calls is the order
 * of members in the output. Each open needs its close before take hands the text over. Figures are
 * rounded first and then worded by jsonNumber, and texts are quoted by jsonString. A value that
 * was not measured is mostly left out rather than written as null.
 */
#include "report/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "bench/stats.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "report/busy.h"
#include "report/discovery_text.h"
#include "report/rank.h"
#include "report/steps.h"

namespace tovarix {

namespace {

constexpr std::string_view kIndent = "  ";
// The catalogue's English name of the machine's own resolvers: JSON is never
// translated.
constexpr std::string_view kSystemName = "Current DNS ";
constexpr int kTimeDecimals = 2;
constexpr int kLossDecimals = 3;
constexpr int kSecondsDecimals = 1;
// Enough for any double in fixed notation (up to 309 integer digits).
constexpr std::size_t kNumberBuf = 400;

// Halves away from zero, on the scaled value.
double roundTo(double v, int decimals) {
  // With two decimals 12.3456 becomes 1234.56, rounds to 1235 and returns as 12.35.
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

// Nanoseconds as milliseconds: 1234567 becomes 1.23. Callers test for negative "not measured"
// values first, because -1 would round to zero here and read as a real time.
double millis(Nanos d) { return roundTo(static_cast<double>(d) / 1e6, kTimeDecimals); }

// Pretty printer that knows whether the container it is in has members yet,
// so empty containers close on the same line ("[]") and commas go between.
class jsonWriter {
 public:
  // The container is counted as a member of its parent before its own zero is pushed, so the
  // parent's comma comes out right and the new container starts without one.
  void open(std::string_view key, char bracket) {
    member(key);
    out_ += bracket;
    counts_.push_back(0);
  }
  // The count is read before the pop and the line break written after it, which puts the bracket
  // at the parent's indentation. Needs an open container, and the caller passes the bracket that
  // matches its open.
  void close(char bracket) {
    const bool hadMembers = counts_.back() > 0;
    counts_.pop_back();
    if (hadMembers) newline();
    out_ += bracket;
  }
  // The text goes in as it is, so it must already be valid JSON.
  void raw(std::string_view key, std::string_view text) {
    member(key);
    out_ += text;
  }
  void str(std::string_view key, std::string_view s) { raw(key, jsonString(s)); }
  void num(std::string_view key, double v) { raw(key, jsonNumber(v)); }
  void boolean(std::string_view key, bool b) { raw(key, b ? "true" : "false"); }
  std::string take() { return std::move(out_); }

 private:
  // Starts a member of the current container; an empty key is an array element.
  void member(std::string_view key) {
    // With nothing open this is the document's root, which takes no comma, line break or key.
    if (counts_.empty()) return;
    // The old count decides: the first member sees 0 and adds no comma, the second sees 1 and
    // does.
    if (counts_.back()++ > 0) out_ += ',';
    newline();
    if (!key.empty()) out_ += jsonString(key) + ": ";
  }
  void newline() {
    out_ += '\n';
    for (std::size_t i = 0; i < counts_.size(); ++i) out_ += kIndent;
  }

  std::string out_;
  // One entry per open container, innermost last, holding its members so far. The size doubles as
  // the indentation depth.
  std::vector<int> counts_;
};

// No origin gives null, while an origin whose fields are all unset gives an empty object.
void writeOrigin(jsonWriter& j, const Origin* o) {
  if (!o) {
    j.raw("from", "null");
    return;
  }
  j.open("from", '{');
  if (o->ASN != 0) j.num("asn", static_cast<double>(o->ASN));
  if (!o->Org.empty()) j.str("org", o->Org);
  if (!o->City.empty()) j.str("city", o->City);
  if (!o->Country.empty()) j.str("country", o->Country);
  j.close('}');
}

// The handshake by step, which clock ended the steps, and the median's
// split into the network's part and the resolver's.
void writeWire(jsonWriter& j, const target& t) {
  const auto steps = handshakeSteps(t.hsParts);
  // The step's name becomes part of the key, so renaming a step changes the format for readers of
  // the JSON.
  for (const hsStep& s : steps) j.num("handshake_" + std::string(s.name) + "_ms", millis(s.d));
  if (!steps.empty()) j.str("handshake_clock", t.hsParts.kernel ? "kernel" : "program");
  if (t.netRtt >= 0) j.num("network_ms", millis(t.netRtt));
  if (const Nanos own = resolverTime(t); own >= 0) j.num("resolver_ms", millis(own));
}

// How long replies waited on this machine, whatever the summary made of it;
// left out when the run recorded nothing (no reply, no timer tick).
void writeBusy(jsonWriter& j, const result& res) {
  const busyness& b = res.busy;
  if (b.waits.empty() && b.unstamped == 0 && b.timerLate.empty()) return;
  j.open("busy", '{');
  j.num("replies_stamped", static_cast<double>(b.waits.size()));
  j.num("replies_unstamped", static_cast<double>(b.unstamped));
  // max_element returns the end iterator for an empty vector, which must not be dereferenced, so
  // the figures of each list stand behind their own check.
  if (!b.waits.empty()) {
    j.num("reply_wait_max_ms", millis(*std::max_element(b.waits.begin(), b.waits.end())));
    j.num("reply_wait_p90_ms", millis(quantile(b.waits, 0.9)));
  }
  if (!b.timerLate.empty()) {
    j.num("timer_late_max_ms", millis(*std::max_element(b.timerLate.begin(), b.timerLate.end())));
    j.num("timer_late_p90_ms", millis(quantile(b.timerLate, 0.9)));
    j.num("timer_grain_ms", millis(b.timerGrain));
    j.num("timer_quiet_median_ms", millis(b.timerQuietMedian));
    j.num("timer_quiet_p90_ms", millis(b.timerQuietP90));
  }
  j.boolean("said", busyOf(res).said);
  j.close('}');
}

// One edge name: where its answer pointed and the round trip there, or
// what kept it from being measured.
void writeHop(jsonWriter& j, const edgeHop& h) {
  j.open("", '{');
  j.str("name", h.name);
  if (!h.address.empty()) j.str("address", h.address);
  // A hop carries either a round trip or the state that explains its absence, not both.
  if (h.state == edgeState::measured) j.num("rtt_ms", millis(h.rtt));
  else j.str("state", edgeStateId(h.state));
  if (!h.err.empty()) j.str("error", h.err);
  j.close('}');
}

// An empty name drops the whole member. A name without rtt_ms means the baseline was asked but no
// round trip was measured.
void writeBaseline(jsonWriter& j, const edgeBaseline& b) {
  if (b.name.empty()) return;
  j.open("edge_baseline", '{');
  j.str("name", b.name);
  if (!b.address.empty()) j.str("address", b.address);
  if (b.rtt >= 0) j.num("rtt_ms", millis(b.rtt));
  j.close('}');
}

std::string nameOf(const resolver& r) { return r.Group == kSystemGroup ? std::string(kSystemName) + r.Name : r.Name; }

// The identity, "up" and "loss" are written for every target; the other members depend on what the
// run found. Pass null for earlier when there is no run to compare with.
void writeTarget(jsonWriter& j, const result& res, const target& t, const earlierRun* earlier) {
  const bool hasCached = t.up && !t.cached.empty();
  j.open("", '{');
  j.str("resolver", t.r->ID);
  j.str("name", nameOf(*t.r));
  j.str("proto", protoId(t.proto));
  j.str("address", t.ip);
  if (!t.host.empty()) j.str("host", t.host);
  if (!t.url.empty()) j.str("url", t.url);
  j.boolean("up", t.up);
  if (!t.err.empty()) j.str("error", t.err);
  if (t.errStep != FailStep::none) j.str("error_step", std::string(failStepId(t.errStep)));
  if (t.errKind != FailKind::none) j.str("error_kind", std::string(failKindId(t.errKind)));
  if (!t.errDetail.empty()) j.str("error_detail", t.errDetail);
  if (t.up && t.hsParts.total > 0) j.num("handshake_ms", millis(t.hsParts.total));
  if (t.up) writeWire(j, t);
  if (hasCached) {
    j.num("median_ms", millis(median(t)));
    j.num("p90_ms", millis(p90(t)));
  }
  // The earlier median is already in milliseconds, so it is only rounded; millis would divide it
  // by a million again.
  if (const earlierTarget* e = earlier ? earlier->find(t) : nullptr; e && e->medianMs >= 0)
    j.num("earlier_median_ms", roundTo(e->medianMs, kTimeDecimals));
  if (t.up && !t.uncached.empty()) j.num("uncached_median_ms", millis(uncachedMed(t)));
  j.num("loss", roundTo(loss(t), kLossDecimals));
  if (rankable(res, t)) j.num("score", roundTo(score(t), kTimeDecimals));
  // Three states: a negative value leaves the key out, 1 gives true and 0 gives false.
  if (t.dnssec >= 0) j.boolean("dnssec", t.dnssec == 1);
  if (t.ecs >= 0) j.boolean("ecs", t.ecs == 1);
  if (t.nxRewrite) j.boolean("nxdomain_rewritten", true);
  if (!t.egress.empty()) j.str("egress", t.egress);
  if (t.altSvcH3) j.boolean("alt_svc_h3", true);
  if (!t.edgeHops.empty()) {
    j.open("edge", '[');
    for (const auto& h : t.edgeHops) writeHop(j, h);
    j.close(']');
  }
  if (t.edge >= 0) j.num("edge_ms", millis(t.edge));
  if (const Nanos web = webTime(t); web >= 0) j.num("web_ms", millis(web));
  if (hasCached) {
    j.open("samples_ms", '[');
    for (Nanos s : t.cached) j.num("", millis(s));
    j.close(']');
  }
  j.close('}');
}

// A finalist: where it is, its race median and the interval around it.
void writeFinalist(jsonWriter& j, const standing& f) {
  j.open("", '{');
  j.str("resolver", f.r->ID);
  j.str("name", f.r->Name);
  j.str("proto", protoId(f.proto));
  j.str("address", f.address);
  // Picks the endpoint record that belongs to the finalist's protocol. Other protocols, and a
  // resolver without that record, give null, and then host and URL are left out.
  const endpoint* e = f.proto == Proto::dot ? (f.r->DoT ? &*f.r->DoT : nullptr)
                      : f.proto == Proto::doq ? (f.r->DoQ ? &*f.r->DoQ : nullptr)
                      : overHttps(f.proto) ? (f.r->DoH ? &*f.r->DoH : nullptr) : nullptr;
  if (e && !e->Host.empty()) j.str("host", e->Host);
  if (e && !e->URL.empty()) j.str("url", e->URL);
  if (f.median >= 0) j.num("median_ms", millis(f.median));
  if (f.lo >= 0) j.num("low_ms", millis(f.lo));
  if (f.hi >= 0) j.num("high_ms", millis(f.hi));
  j.num("samples", static_cast<double>(f.samples));
  j.close('}');
}

void writeDiscovery(jsonWriter& j, const discovery* d) {
  if (!d) return;
  j.open("discovery", '{');
  j.num("answered", static_cast<double>(d->answered));
  j.num("candidates", static_cast<double>(d->candidates));
  j.open("excluded", '{');
  // Walks the fixed list of reasons instead of the map, so each reason appears in a steady order,
  // with 0 when nothing was excluded for it.
  for (exclusion e : kExclusions) {
    auto it = d->excluded.find(e);
    j.num(exclusionId(e), static_cast<double>(it == d->excluded.end() ? 0 : it->second));
  }
  j.num("cut", static_cast<double>(countAt(*d, stage::cut)));
  j.num("eliminated", static_cast<double>(countAt(*d, stage::eliminated)));
  j.num("unreadable", static_cast<double>(d->unreadable));
  j.num("unsupported", static_cast<double>(d->unsupported));
  j.close('}');
  j.open("finalists", '[');
  for (const auto& f : d->finalists) writeFinalist(j, f);
  j.close(']');
  j.num("queries", static_cast<double>(d->queries));
  j.num("rounds", static_cast<double>(d->rounds));
  j.num("seconds", roundTo(static_cast<double>(d->elapsed) / 1e9, kSecondsDecimals));
  j.boolean("separated", d->separated());
  j.str("stopped", raceStopId(d->stopped));
  j.open("tls_failures", '{');
  for (const auto& [key, n] : d->tlsFailures) j.num(key, static_cast<double>(n));
  j.close('}');
  j.close('}');
}

// An empty list leaves the key out. Where readers should see "[]", the array is opened directly
// instead.
void writeStrings(jsonWriter& j, std::string_view key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  j.open(key, '[');
  for (const auto& s : v) j.str("", s);
  j.close(']');
}

// An endpoint that is present but has no fields set still gives an empty object, which keeps it
// distinct from an absent one.
void writeEndpoint(jsonWriter& j, std::string_view key, const std::optional<endpoint>& e) {
  if (!e) return;
  j.open(key, '{');
  if (!e->Host.empty()) j.str("host", e->Host);
  if (!e->URL.empty()) j.str("url", e->URL);
  writeStrings(j, "ips", e->IPs);
  writeStrings(j, "ips6", e->IPs6);
  if (e->H3) j.boolean("h3", true);
  j.close('}');
}

void writeResults(jsonWriter& j, const report& m) {
  // No rows at all gives null. Otherwise the rows are flattened: two rows with three and two
  // targets give five elements.
  if (m.rows.empty()) {
    j.raw("results", "null");
    return;
  }
  j.open("results", '[');
  for (const auto& rw : m.rows)
    for (const target* t : rw.targets) writeTarget(j, *m.res, *t, m.facts.earlier);
  j.close(']');
}

}  // namespace

std::string jsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return "0";  // also turns -0 into 0
  char buf[kNumberBuf];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "null";
  // to_chars writes no terminating zero, so the length comes from the end pointer.
  return std::string(buf, end);
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  // nextCodePoint moves i past the character it reads, so the loop has no step of its own; start
  // keeps where those bytes began for copying them unchanged.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = nextCodePoint(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': case 0x2028: case 0x2029:
        out += strf("\\u%04x", static_cast<unsigned>(c));
        break;
      default:
        if (c < 0x20) out += strf("\\u%04x", static_cast<unsigned>(c));
        else if (c == 0xFFFD) out += "\ufffd";  // invalid bytes become the replacement character
        else out.append(s.substr(start, i - start));
    }
  }
  return out + "\"";
}

// Needs m.res to be set. The top-level keys come in alphabetical order, which gives a new member
// its place.
std::string toJSON(const report& m) {
  const result& res = *m.res;
  const Nanos elapsed = m.facts.elapsed;
  // Whole seconds and the remainder are converted apart: 83456000000 ns gives 83 + 0.456, written
  // as 83.5.
  const double secs = static_cast<double>(elapsed / kSecond) + static_cast<double>(elapsed % kSecond) / 1e9;
  jsonWriter j;
  j.open("", '{');
  writeBusy(j, res);
  writeDiscovery(j, m.facts.found);
  writeBaseline(j, m.baseline);
  j.str("family", res.fam);
  writeOrigin(j, res.from.get());
  j.boolean("injected", res.inject);
  j.boolean("intercepted", res.intercept);
  j.str("list", m.facts.source);
  j.open("names", '[');
  for (const auto& n : res.names) j.str("", n);
  j.close(']');
  writeResults(j, m);
  j.num("seconds", roundTo(secs, kSecondsDecimals));
  j.str("version", buildVersion);
  j.close('}');
  return j.take();
}

}  // namespace tovarix

namespace tovarix {

std::string listFileJSON(const list& l) {
  jsonWriter j;
  j.open("", '{');
  j.num("version", static_cast<double>(l.Version));
  writeStrings(j, "names", l.Names);
  j.str("nxzone", l.NXZone);
  const checks& c = l.Checks;
  // One filled field is enough to write the object, and then the dnssec and ecs keys appear even
  // when empty; the two edge keys still depend on their own values.
  if (!c.Bad.empty() || !c.Good.empty() || !c.ECS.empty() || !c.Edge.empty() || !c.EdgeBaseline.empty()) {
    j.open("checks", '{');
    j.str("dnssec_bad", c.Bad);
    j.str("dnssec_good", c.Good);
    j.str("ecs", c.ECS);
    writeStrings(j, "edge", c.Edge);
    if (!c.EdgeBaseline.empty()) j.str("edge_baseline", c.EdgeBaseline);
    j.close('}');
  }
  // Opened directly, so a list without resolvers still has the key, with "[]".
  j.open("resolvers", '[');
  for (const auto& r : l.Resolvers) {
    j.open("", '{');
    j.str("id", r.ID);
    j.str("name", r.Name);
    if (!r.Group.empty()) j.str("group", r.Group);
    if (!r.CC.empty()) j.str("cc", r.CC);
    if (!r.Site.empty()) j.str("site", r.Site);
    writeStrings(j, "udp", r.UDP);
    writeStrings(j, "udp6", r.UDP6);
    writeEndpoint(j, "dot", r.DoT);
    writeEndpoint(j, "doh", r.DoH);
    writeEndpoint(j, "doq", r.DoQ);
    j.close('}');
  }
  j.close(']');
  j.close('}');
  return j.take();
}

}  // namespace tovarix
