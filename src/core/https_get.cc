#include "core/https_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/build_settings.h"
#include "core/curl_multi.h"
#include "core/deleter.h"
#include "core/text.h"
#include "core/tls_roots.h"
#include "platform/sysinfo.h"

namespace tovarix {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kStatusSuccessFirst = 200;
constexpr long kStatusSuccessEnd = 300;
constexpr long kStatusRedirectFirst = 300;
constexpr long kStatusRedirectEnd = 400;

using CurlPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

// Reason phrases for HTTP/2 answers, which carry none of their own.
std::string_view reasonFor(long code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowerASCII(s.substr(0, prefix.size())) == prefix;
}

struct exchange {
  const httpsRequest& req;
  httpsResponse resp;
  bool overCap = false;
  Nanos lastTold = 0;
  std::int64_t total = -1;  // the answer's Content-Length, -1 when it gave none

  bool success() const { return resp.status >= kStatusSuccessFirst && resp.status < kStatusSuccessEnd; }

  // Every answer (also each one of a redirect chain) starts with its status
  // line, so the fields always describe the last answer.
  void header(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (startsWithNoCase(line, "http/")) {
      // "HTTP/1.1 404 Not Found": the code after the first space, the reason after the second.
      auto sp1 = line.find(' ');
      std::string_view rest = sp1 == std::string_view::npos ? std::string_view() : line.substr(sp1 + 1);
      auto sp2 = rest.find(' ');
      long code = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
      std::string reason = sp2 == std::string_view::npos ? std::string() : std::string(trimSpace(rest.substr(sp2 + 1)));
      if (reason.empty()) reason = std::string(reasonFor(code));
      resp.status = code;
      resp.statusText = reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
      resp.location.clear();
      resp.body.clear();
      total = -1;
    } else if (startsWithNoCase(line, "location:")) {
      resp.location = std::string(trimSpace(line.substr(9)));
    } else if (startsWithNoCase(line, "content-length:")) {
      total = std::strtoll(std::string(trimSpace(line.substr(15))).c_str(), nullptr, 10);
    }
  }

  // Only a successful answer's body is kept: no caller reads another's, and
  // its size must not turn a clear status into a cap error. Past the cap the
  // short count stops the transfer, so a huge body is never read in full.
  std::size_t body(const char* data, std::size_t len) {
    if (!success()) return len;
    if (len > req.bodyCap - resp.body.size()) {
      overCap = true;
      return 0;
    }
    resp.body.append(data, len);
    tell(false);
    return len;
  }

  void tell(bool last) {
    if (!req.progress) return;
    const Nanos now = monoNow();
    if (!last && now - lastTold < kProgressGap) return;
    lastTold = now;
    req.progress(static_cast<std::int64_t>(resp.body.size()), total);
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  static_cast<exchange*>(user)->header(std::string_view(data, size * n));
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) { return static_cast<exchange*>(user)->body(data, size * n); }

std::string curlText(CURLcode rc, const char* errBuf) {
  return errBuf[0] ? std::string(errBuf) : std::string(curl_easy_strerror(rc));
}

long resolveOption(ipFamily f) {
  switch (f) {
    case ipFamily::v4: return CURL_IPRESOLVE_V4;
    case ipFamily::v6: return CURL_IPRESOLVE_V6;
    case ipFamily::any: break;
  }
  return CURL_IPRESOLVE_WHATEVER;
}

SlistPtr slistOf(const std::vector<std::string>& items) {
  SlistPtr list;
  for (const auto& s : items) {
    curl_slist* grown = curl_slist_append(list.get(), s.c_str());
    if (!grown) return nullptr;
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

// Everything about the transfer except where its bytes go.
Status configure(CURL* c, const httpsRequest& req, curl_slist* headers, curl_slist* connectTo, const std::string& agent,
                 char* errBuf) {
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errBuf);
  if (req.head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // Everything travels over verified HTTPS only, also after a redirect: a
  // downgrade to plain HTTP would let anyone on the path swap the bytes.
  if (!httpsOnly(c)) return Err("cannot restrict the request to HTTPS");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  useTrustedRoots(c);
  curl_easy_setopt(c, CURLOPT_IPRESOLVE, resolveOption(req.family));
  if (req.noProxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
  if (req.connectTimeout > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout / kMillisecond));
  return {};
}

}  // namespace

std::string userAgent() { return "tovarix/" + std::string(buildVersion) + " (" + osName() + "/" + archName() + ")"; }

Result<httpsResponse> httpsGet(const Context& ctx, const httpsRequest& req) {
  CurlPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return Err("cannot start an HTTP request");
  CURL* c = easy.get();
  const std::string agent = userAgent();
  // Without "Accept:" curl adds "Accept: */*"; the request carries our headers only.
  std::vector<std::string> headerLines{"Accept:"};
  headerLines.insert(headerLines.end(), req.headers.begin(), req.headers.end());
  SlistPtr headers = slistOf(headerLines);
  SlistPtr connectTo = slistOf(req.connectTo);
  if (!headers || (!req.connectTo.empty() && !connectTo)) return Err("cannot start an HTTP request");
  char errBuf[CURL_ERROR_SIZE] = {0};
  if (auto st = configure(c, req, headers.get(), connectTo.get(), agent, errBuf); !st) return st.error();

  exchange x{req, {}};
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);

  if (CURLMcode mc = curl_multi_add_handle(multi.get(), c); mc != CURLM_OK) return Err(curl_multi_strerror(mc));
  Status driven = driveMulti(ctx, multi.get(), "request timed out");
  CURLcode rc = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
  curl_multi_remove_handle(multi.get(), c);

  if (x.overCap) {
    std::string text = req.overCapText.empty() ? strf("the answer is larger than %llu bytes", static_cast<unsigned long long>(req.bodyCap)) : req.overCapText;
    return Err(std::move(text));
  }
  if (!driven && driven.error().kind == ErrKind::canceled) return driven.error();
  Error err = driven ? Err(curlText(rc, errBuf), rc == CURLE_OPERATION_TIMEDOUT ? ErrKind::timeout : ErrKind::other)
                     : driven.error();
  if (driven && rc == CURLE_OK) {
    x.tell(true);
    return std::move(x.resp);
  }
  // Without a status line nothing was answered, and a redirect being followed
  // is no answer either; otherwise the failure is the body's.
  const bool redirecting = req.follow && x.resp.status >= kStatusRedirectFirst && x.resp.status < kStatusRedirectEnd;
  if (x.resp.status == 0 || redirecting) return err;
  x.resp.bodyErr = std::move(err);
  return std::move(x.resp);
}

}  // namespace tovarix
