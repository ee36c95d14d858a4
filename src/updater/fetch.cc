#include "updater/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/build_settings.h"
#include "core/text.h"
#include "platform/sysinfo.h"
#include "core/tls_roots.h"
#include "core/curl_multi.h"
#include "core/deleter.h"

namespace tovarix {
namespace {

constexpr long kMaxRedirects = 10;

using CurlPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

struct Exchange {
  httpAnswer answer;
  std::size_t cap = 0;
};

// Reason phrases for HTTP/2 answers, which carry none of their own.
std::string_view reasonFor(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowerASCII(s.substr(0, prefix.size())) == prefix;
}

// Every response (also each one of a redirect chain) starts with its status
// line, so the fields always describe the last response.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (startsWithNoCase(line, "http/")) {
    // "HTTP/1.1 404 Not Found": the code after the first space, the reason after the second.
    auto sp1 = line.find(' ');
    std::string_view rest = sp1 == std::string_view::npos ? std::string_view() : line.substr(sp1 + 1);
    auto sp2 = rest.find(' ');
    long code = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
    std::string reason = sp2 == std::string_view::npos ? std::string() : std::string(trimSpace(rest.substr(sp2 + 1)));
    if (reason.empty()) reason = std::string(reasonFor(code));
    x->answer.statusText = reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
    x->answer.location.clear();
  } else if (startsWithNoCase(line, "location:")) {
    x->answer.location = std::string(trimSpace(line.substr(9)));
  }
  return size * n;
}

// Keeps at most the cap; past it the short count makes curl stop the
// transfer, so a huge body is never downloaded in full.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  std::size_t room = x->cap - std::min(x->cap, x->answer.body.size());
  if (len > room) {
    x->answer.body.append(data, room);
    x->answer.cut = true;
    return room;
  }
  x->answer.body.append(data, len);
  return len;
}

std::string curlText(CURLcode rc, const char* errBuf) {
  return errBuf[0] ? std::string(errBuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace

releaseSources buildSources() { return {std::string(releaseBase), std::string(githubBase)}; }

std::string userAgent() { return "tovarix/" + std::string(buildVersion) + " (" + osName() + "/" + archName() + ")"; }

Result<httpAnswer> httpFetch(const Context& ctx, const httpAsk& ask) {
  CurlPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return Err(ask.url + ": cannot start an HTTP request");
  CURL* c = easy.get();
  std::string agent = userAgent();
  // The request carries our User-Agent only.
  SlistPtr headers(curl_slist_append(nullptr, "Accept:"));
  char errBuf[CURL_ERROR_SIZE] = {0};
  Exchange x;
  x.cap = ask.bodyCap;

  curl_easy_setopt(c, CURLOPT_URL, ask.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errBuf);
  if (ask.head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // Releases travel over verified HTTPS only, also after a redirect: a
  // downgrade to plain HTTP would let anyone on the path swap both the file
  // and its checksum list.
  if (!httpsOnly(c)) return Err(ask.url + ": cannot restrict the request to HTTPS");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, ask.follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  useTrustedRoots(c);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);

  if (CURLMcode mc = curl_multi_add_handle(multi.get(), c); mc != CURLM_OK)
    return Err(ask.url + ": " + curl_multi_strerror(mc));
  Status driven = driveMulti(ctx, multi.get(), "request timed out");
  CURLcode rc = driven ? CURLE_OK : CURLE_OPERATION_TIMEDOUT;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
  curl_multi_remove_handle(multi.get(), c);

  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  x.answer.status = code;
  bool failed = !driven || (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && x.answer.cut));
  if (!failed) return std::move(x.answer);
  Error err = driven ? Err(ask.url + ": " + curlText(rc, errBuf),
                           rc == CURLE_OPERATION_TIMEDOUT ? ErrKind::timeout : ErrKind::other)
                     : Err(ask.url + ": " + driven.error().text, driven.error().kind);
  // Without a status line nothing was answered; afterwards the failure is
  // the body's.
  if (code == 0) return err;
  x.answer.bodyErr = std::move(err);
  return std::move(x.answer);
}

}  // namespace tovarix
