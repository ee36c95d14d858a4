#include "bench/origin.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "core/build_settings.h"
#include "core/deleter.h"
#include "core/text.h"
#include "platform/sysinfo.h"
#include "core/tls_roots.h"

namespace tovarix {
namespace {

constexpr long kConnectTimeoutMs = 4000;
constexpr long kRequestTimeoutMs = 6000;
constexpr std::size_t kTraceBodyCap = 4096;
constexpr std::size_t kJsonBodyCap = 1 << 20;  // far above any real answer

using CurlPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

struct Body {
  std::string data;
  std::size_t cap;
};

size_t onData(char* p, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  const size_t len = size * n;
  const size_t room = b->cap - std::min(b->cap, b->data.size());
  b->data.append(p, std::min(len, room));
  // Stop the transfer once the cap is reached; what was read is kept.
  return len <= room ? len : 0;
}

// One GET over the run's family; the body (up to cap) or nothing on failure.
std::optional<std::string> get(bool v6, const std::string& host, const char* path, std::size_t cap) {
  CurlPtr c(curl_easy_init());
  if (!c) return std::nullopt;
  const std::string url = "https://" + host + path;
  const std::string ua = "User-Agent: tovarix/" + std::string(buildVersion) + " (" + osName() + "/" + archName() + ")";
  const std::string referer = "Referer: https://" + std::string(speedHost) + "/";
  SlistPtr headers(curl_slist_append(nullptr, ua.c_str()));
  curl_slist_append(headers.get(), referer.c_str());
  SlistPtr connectTo;
  for (const auto& entry : splitText(originConnectTo, ","))
    if (!entry.empty()) connectTo.reset(curl_slist_append(connectTo.release(), entry.c_str()));
  Body body{{}, cap};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c.get(), CURLOPT_IPRESOLVE, v6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(c.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  if (connectTo) curl_easy_setopt(c.get(), CURLOPT_CONNECT_TO, connectTo.get());
  useTrustedRoots(c.get());
  const CURLcode rc = curl_easy_perform(c.get());
  // A body cut at the cap still counts: the trace endpoint is read up to 4096 bytes.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.data.size() >= cap)) return std::nullopt;
  return std::move(body.data);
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
