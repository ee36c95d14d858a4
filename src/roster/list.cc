#include "roster/list.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "core/build_settings.h"
#include "core/https_get.h"
#include "core/json_read.h"
#include "core/text.h"
#include "platform/ip.h"
#include "platform/read_file.h"
#include "transport/proto.h"

namespace tovarix {

namespace {

constexpr std::string_view kNotAList = "not a resolver list this version understands";
constexpr std::int64_t kListVersion = 1;

// Local files are read whole; far beyond any real list, but it keeps a
// mistaken path (a disk image, /dev/zero) from eating memory or hanging.
constexpr std::size_t kFileCap = 16u << 20;

// The list server fetch.
constexpr Nanos kFetchTimeout = 3 * kSecond;
constexpr std::size_t kBodyCap = 1u << 20;
constexpr long kStatusOK = 200;

// The longest name and label DNS carries (RFC 1035), without the final dot.
constexpr std::size_t kNameMax = 253;
constexpr std::size_t kLabelMax = 63;

// ---- decoding ----

// An absent or null endpoint means the protocol is not offered.
Status decodeEndpoint(const json::Value* v, const std::string& path, endpointSlot& out) {
  bool present = false;
  if (auto st = json::readObject(v, path, present); !st) return st;
  if (!present) return {};
  endpoint e;
  if (auto st = json::getString(*v, path, "host", e.Host); !st) return st;
  if (auto st = json::getString(*v, path, "url", e.URL); !st) return st;
  if (auto st = json::getStrings(*v, path, "ips", e.IPs); !st) return st;
  if (auto st = json::getStrings(*v, path, "ips6", e.IPs6); !st) return st;
  if (auto st = json::getBool(*v, path, "h3", e.H3); !st) return st;
  out = std::move(e);
  return {};
}

Status decodeResolver(const json::Value* v, const std::string& path, resolver& r) {
  bool present = false;
  if (auto st = json::readObject(v, path, present); !st) return st;
  if (!present) return {};  // null decodes to an empty record, as with any lenient reader
  const json::Value& obj = *v;
  for (auto [key, field] : {std::pair{"id", &r.ID}, {"name", &r.Name}, {"group", &r.Group}, {"cc", &r.CC},
                            {"site", &r.Site}}) {
    if (auto st = json::getString(obj, path, key, *field); !st) return st;
  }
  if (auto st = json::getStrings(obj, path, "udp", r.UDP); !st) return st;
  if (auto st = json::getStrings(obj, path, "udp6", r.UDP6); !st) return st;
  for (auto [key, field] : {std::pair{"dot", &r.DoT}, {"doh", &r.DoH}, {"doq", &r.DoQ}}) {
    if (auto st = decodeEndpoint(json::member(obj, key), json::childPath(path, key), *field); !st) return st;
  }
  return {};
}

// A name that can be asked for an address: labels of letters, digits, '-'
// and '_' (no '-' at either end), one final dot at most, and not an address
// or anything whose last label is all digits, which would read as one.
bool dnsName(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty() || s.size() > kNameMax || parseIP(s)) return false;
  const auto labels = splitText(s, ".");
  for (const auto& l : labels) {
    if (l.empty() || l.size() > kLabelMax || l.front() == '-' || l.back() == '-') return false;
    for (unsigned char ch : l)
      if (!std::isalnum(ch) && ch != '-' && ch != '_') return false;
  }
  return !std::all_of(labels.back().begin(), labels.back().end(), [](unsigned char ch) { return std::isdigit(ch); });
}

// The same name in any letter case, with or without the final dot.
std::string nameKey(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return lowerASCII(s);
}

Error nameError(std::string_view name, std::string_view path, std::string_view why) {
  return Err("cannot read JSON string " + quoteText(name) + " into " + quoteText(path) + ": " + std::string(why));
}

// Each edge name and the baseline once: a log row finds its address by name.
Status checkEdgeName(const std::string& name, const std::string& path, std::vector<std::string>& seen) {
  if (!dnsName(name)) return nameError(name, path, "not a DNS name");
  if (std::find(seen.begin(), seen.end(), nameKey(name)) != seen.end()) return nameError(name, path, "listed twice");
  seen.push_back(nameKey(name));
  return {};
}

Status decodeEdge(const json::Value& v, checks& c) {
  if (auto st = json::getStrings(v, "checks", "edge", c.Edge); !st) return st;
  bool baseline = false;
  if (const json::Value* b = json::member(v, "edge_baseline"); b && !b->is_null()) baseline = true;
  if (auto st = json::getString(v, "checks", "edge_baseline", c.EdgeBaseline); !st) return st;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < c.Edge.size(); ++i)
    if (auto st = checkEdgeName(c.Edge[i], json::indexPath("checks.edge", i), seen); !st) return st;
  if (baseline) return checkEdgeName(c.EdgeBaseline, "checks.edge_baseline", seen);
  return {};
}

Status decodeChecks(const json::Value& doc, checks& c) {
  const json::Value* v = json::member(doc, "checks");
  bool present = false;
  if (auto st = json::readObject(v, "checks", present); !st) return st;
  if (!present) return {};
  if (auto st = json::getString(*v, "checks", "dnssec_bad", c.Bad); !st) return st;
  if (auto st = json::getString(*v, "checks", "dnssec_good", c.Good); !st) return st;
  if (auto st = json::getString(*v, "checks", "ecs", c.ECS); !st) return st;
  return decodeEdge(*v, c);
}

Status decodeResolvers(const json::Value& doc, std::vector<resolver>& out) {
  const json::Value* v = json::member(doc, "resolvers");
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return json::typeError(*v, "resolvers", "array of objects");
  out.resize(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    if (auto st = decodeResolver(&(*v)[i], json::indexPath("resolvers", i), out[i]); !st) return st;
  }
  return {};
}

Result<list> decodeList(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc) return doc.error();
  list l;
  if (doc->is_null()) return l;  // "null" decodes to nothing, which validation rejects
  if (!doc->is_object()) return json::typeError(*doc, "list", "object");
  if (auto st = json::getInt(*doc, "", "version", l.Version); !st) return st.error();
  if (auto st = json::getStrings(*doc, "", "names", l.Names); !st) return st.error();
  if (auto st = json::getString(*doc, "", "nxzone", l.NXZone); !st) return st.error();
  if (auto st = decodeChecks(*doc, l.Checks); !st) return st.error();
  if (auto st = decodeResolvers(*doc, l.Resolvers); !st) return st.error();
  return l;
}

// ---- the list server ----

// GETs the list from the list server; the body only on a whole 200 answer.
// A body past the cap is no list: the built-in copy stands in.
std::optional<std::string> fetchList() {
  httpsRequest req{.url = "https://" + std::string(listHost) + "/resolvers.json", .bodyCap = kBodyCap, .follow = true};
  auto reply = httpsGet(Context::background().withTimeout(kFetchTimeout), req);
  if (!reply || reply->status != kStatusOK || reply->bodyErr) return std::nullopt;
  return std::move(reply->body);
}

loadedList fromBuiltin(std::string label) {
  auto l = parseList(builtinList);
  if (!l) return {nullptr, "", l.error()};
  return {std::move(*l), std::move(label), std::nullopt};
}

// ---- listing ----

std::string protocolsOffered(const resolver& r) {
  std::vector<Proto> out;
  if (!r.UDP.empty() || !r.UDP6.empty()) {
    out.push_back(Proto::udp);
    out.push_back(Proto::tcp);
  }
  if (r.DoT) out.push_back(Proto::dot);
  if (r.DoH) out.push_back(Proto::doh);
  if (r.DoH && r.DoH->H3) out.push_back(Proto::doh3);
  if (r.DoQ) out.push_back(Proto::doq);
  return joinText(protoIds(out), ",");
}

std::string addressShown(const resolver& r) {
  if (!r.UDP.empty()) return joinText(r.UDP, " ");
  if (r.DoH) return r.DoH->URL;
  return "";
}

}  // namespace

Result<std::shared_ptr<const list>> parseList(std::string_view bytes) {
  auto l = decodeList(bytes);
  if (!l) return l.error();
  if (l->Version != kListVersion || l->Resolvers.empty() || l->Names.empty() || l->NXZone.empty()) {
    return Err(std::string(kNotAList));
  }
  return std::shared_ptr<const list>(std::make_shared<list>(std::move(*l)));
}

Result<std::vector<resolver>> readResolvers(std::string_view bytes) {
  auto l = decodeList(bytes);
  if (!l) return l.error();
  return std::move(l->Resolvers);
}

loadedList loadList(const std::string& path, bool offline) {
  if (!path.empty()) {
    auto bytes = readFile(path, kFileCap);
    if (!bytes) return {nullptr, "", bytes.error()};
    auto l = parseList(*bytes);
    if (!l) return {nullptr, path, l.error()};
    return {std::move(*l), path, std::nullopt};
  }
  if (offline) return fromBuiltin("offline");
  if (auto body = fetchList()) {
    if (auto l = parseList(*body)) return {std::move(*l), std::string(listHost), std::nullopt};
  }
  return fromBuiltin("built-in");
}

void printList(Writer& out, const list& l) {
  constexpr std::size_t kIDWidth = 12, kNameWidth = 22, kProtoWidth = 22;
  // Every protocol with doh3 is wider than the column; it widens to keep the
  // addresses aligned.
  std::size_t protoWidth = kProtoWidth;
  for (const auto& r : l.Resolvers) protoWidth = std::max(protoWidth, protocolsOffered(r).size());
  for (const auto& r : l.Resolvers) {
    out.write(padCodePoints(r.ID, kIDWidth) + " " + padCodePoints(r.Name, kNameWidth) + " " +
              padCodePoints(protocolsOffered(r), protoWidth) + " " + addressShown(r) + "\n");
  }
}

}  // namespace tovarix
