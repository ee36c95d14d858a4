#include "bench/origin.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/build_settings.h"
#include "core/https_get.h"
#include "core/text.h"

namespace tovarix {
namespace {

constexpr Nanos kConnectTimeout = 4 * kSecond;
constexpr Nanos kRequestTimeout = 6 * kSecond;
constexpr std::size_t kTraceBodyCap = 4096;
constexpr std::size_t kJsonBodyCap = 1 << 20;  // far above any real answer
constexpr long kStatusOK = 200;

// One GET over the run's family, never through a proxy (the answer must
// describe this machine's own network); the body of a 200 answer within the
// cap, or nothing.
std::optional<std::string> get(bool v6, const std::string& host, const char* path, std::size_t cap) {
  httpsRequest req;
  req.url = "https://" + host + path;
  req.bodyCap = cap;
  req.noProxy = true;
  req.family = v6 ? ipFamily::v6 : ipFamily::v4;
  for (const auto& entry : splitText(originConnectTo, ","))
    if (!entry.empty()) req.connectTo.push_back(entry);
  req.headers.push_back("Referer: https://" + std::string(speedHost) + "/");
  req.connectTimeout = kConnectTimeout;
  auto r = httpsGet(Context::background().withTimeout(kRequestTimeout), req);
  if (!r || r->status != kStatusOK || r->bodyErr) return std::nullopt;
  return std::move(r->body);
}

// The integer of a raw JSON text: optional sign and digits, else 0.
std::int64_t rawInt(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return 0;
  std::int64_t v = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return 0;
    if (v > (INT64_MAX - (s[k] - '0')) / 10) return 0;
    v = v * 10 + (s[k] - '0');
  }
  return s[0] == '-' ? -v : v;
}

std::string rawText(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? "" : it->dump();
}

// A string member; empty when absent or null; nullopt for another type,
// which fails the whole document like a typed decoder would.
std::optional<std::string> str(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<nlohmann::json> object(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  auto j = nlohmann::json::parse(*body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

std::shared_ptr<const Origin> origin(bool v6) {
  Origin o;
  if (auto j = object(get(v6, std::string(speedHost), "/meta", kJsonBodyCap))) {
    auto org = str(*j, "asOrganization"), city = str(*j, "city"), country = str(*j, "country");
    if (org && city && country) o = Origin{rawInt(rawText(*j, "asn")), *org, *city, *country};
  }
  if (o.Org.empty()) {
    const std::string host(v6 ? addrHost6 : addrHost4);
    if (auto j = object(get(v6, host, "/json", kJsonBodyCap))) {
      auto org = str(*j, "aso"), city = str(*j, "city"), cc = str(*j, "cc");
      if (org && city && cc) {
        std::string asn = rawText(*j, "asn");
        if (asn.size() >= 2 && asn.front() == '"' && asn.back() == '"') asn = asn.substr(1, asn.size() - 2);
        o.ASN = rawInt(asn);
        o.Org = *org;
        if (o.City.empty()) {
          o.City = *city;
          o.Country = *cc;
        }
      }
    }
  }
  if (o.Country.empty()) {
    if (auto body = get(v6, std::string(speedHost), "/cdn-cgi/trace", kTraceBodyCap)) {
      for (const auto& line : splitText(*body, "\n")) {
        auto eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, "loc") == 0) o.Country = line.substr(eq + 1);
      }
    }
  }
  if (o.Org.empty() && o.Country.empty()) return nullptr;
  return std::make_shared<const Origin>(std::move(o));
}

}  // namespace tovarix
