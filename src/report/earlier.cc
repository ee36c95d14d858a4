#include "report/earlier.h"

#include <algorithm>
#include <cmath>

#include "bench/stats.h"
#include "core/json_read.h"
#include "core/text.h"
#include "platform/read_file.h"
#include "roster/target.h"

namespace tovarix {

namespace {

// Reports of the largest runs are a few MB; anything far bigger is not one.
constexpr std::size_t kReportCap = 64u << 20;
constexpr double kWholeFromMs = 10;
constexpr std::string_view kMinusSign = "\u2212";

Error notAReport(std::string_view why) { return Err("not a tovarix JSON report (" + std::string(why) + ")"); }

// Readers below give the reason only; parseEarlier says what it is a reason for.

// A number member: absent or null leaves out as it is.
Status readNumber(const json::Value& obj, std::string_view objPath, std::string_view key, double& out) {
  const json::Value* v = json::member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_number()) return json::typeError(*v, json::childPath(objPath, key), "number");
  out = v->get<double>();
  return {};
}

Status requireString(const json::Value& obj, std::string_view objPath, std::string_view key, std::string& out) {
  const json::Value* v = json::member(obj, key);
  if (!v || v->is_null()) return Err("no " + json::childPath(objPath, key));
  return json::readString(v, json::childPath(objPath, key), out);
}

Result<earlierTarget> readTarget(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return json::typeError(v, path, "object");
  earlierTarget t;
  if (auto st = requireString(v, path, "resolver", t.resolver); !st) return st.error();
  std::string id;
  if (auto st = requireString(v, path, "proto", id); !st) return st.error();
  auto proto = parseProto(id);
  if (!proto) return Err("unknown protocol " + quoteText(id) + " at " + path);
  t.proto = *proto;
  if (auto st = json::getString(v, path, "name", t.name); !st) return st.error();
  if (auto st = json::getString(v, path, "address", t.address); !st) return st.error();
  if (auto st = readNumber(v, path, "median_ms", t.medianMs); !st) return st.error();
  if (auto st = readNumber(v, path, "score", t.score); !st) return st.error();
  return t;
}

std::string formatMagnitude(double ms) {
  if (ms < kWholeFromMs) return strf("%.1f", ms);
  return strf("%.0f", std::round(ms));
}

}  // namespace

const earlierTarget* earlierRun::fastest() const {
  const earlierTarget* best = nullptr;
  for (const auto& t : targets)
    if (t.score >= 0 && (!best || t.score < best->score)) best = &t;
  return best;
}

bool sameResolver(const earlierTarget& e, const target& t) {
  if (e.resolver != t.r->ID) return false;
  return t.r->Group != kSystemGroup || e.address == t.ip;
}

const earlierTarget* earlierRun::find(const target& t) const {
  for (const auto& e : targets)
    if (e.proto == t.proto && sameResolver(e, t)) return &e;
  return nullptr;
}

Result<earlierRun> parseEarlier(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc) return notAReport(doc.error().text);
  if (!doc->is_object()) return notAReport("the document is not an object");
  // The version is a text in our reports; a resolver list has a number there.
  std::string version;
  if (auto st = requireString(*doc, "", "version", version); !st) return notAReport(st.error().text);
  const json::Value* results = json::member(*doc, "results");
  if (!results) return notAReport("no results");
  earlierRun run;
  if (results->is_null()) return run;  // a run without targets
  if (!results->is_array()) return notAReport(json::typeError(*results, "results", "array").text);
  for (std::size_t i = 0; i < results->size(); ++i) {
    auto t = readTarget((*results)[i], json::indexPath("results", i));
    if (!t) return notAReport(t.error().text);
    run.targets.push_back(std::move(*t));
  }
  return run;
}

Result<earlierRun> loadEarlier(const std::string& path) {
  auto bytes = readFile(path, kReportCap);
  if (!bytes) return bytes.error();
  auto run = parseEarlier(*bytes);
  if (!run) return Err(path + ": " + run.error().text);
  return run;
}

std::optional<medianChange> changeOf(const earlierRun& earlier, const target& t) {
  const earlierTarget* e = earlier.find(t);
  const Nanos now = median(t);
  if (!e || e->medianMs < 0 || !t.up || now < 0) return std::nullopt;
  const double diff = static_cast<double>(now) / 1e6 - e->medianMs;
  medianChange c;
  const std::string magnitude = formatMagnitude(std::fabs(diff));
  if (magnitude == "0.0") {
    c.text = magnitude;
    return c;
  }
  c.direction = diff < 0 ? -1 : 1;
  c.text = (diff < 0 ? std::string(kMinusSign) : std::string("+")) + magnitude;
  return c;
}

}  // namespace tovarix
