#include "roster/https_get.h"

#include <memory>

#include <curl/curl.h>

#include "core/build_settings.h"
#include "core/deleter.h"
#include "core/text.h"
#include "core/tls_roots.h"

namespace tovarix {
namespace {

using CurlPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

constexpr long kMaxRedirects = 10;

struct sink {
  httpsReply* reply;
  std::size_t cap;
};

// Keeps at most the cap; past it refuses the rest, which stops the transfer
// instead of downloading more.
size_t collectBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<sink*>(user);
  std::size_t len = size * n;
  std::size_t room = s->cap - s->reply->body.size();
  if (len > room) {
    s->reply->body.append(data, room);
    s->reply->capped = true;
    return 0;
  }
  s->reply->body.append(data, len);
  return len;
}

}  // namespace

Result<httpsReply> httpsGet(const std::string& url, std::size_t cap, long timeoutMs) {
  CurlPtr curl(curl_easy_init());
  if (!curl) return Err("GET " + url + ": libcurl did not start");
  CURL* c = curl.get();
  std::string agent = "tovarix/" + std::string(buildVersion);
  // Without this curl adds "Accept: */*"; the request carries our User-Agent only.
  SlistPtr headers(curl_slist_append(nullptr, "Accept:"));
  httpsReply reply;
  sink s{&reply, cap};
  char errbuf[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // A redirect must not downgrade the download to plain HTTP or another scheme.
  if (!httpsOnly(c)) return Err("GET " + url + ": libcurl cannot be limited to https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  useTrustedRoots(c);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);

  CURLcode rc = curl_easy_perform(c);
  // Refusing the bytes past the cap ends the transfer with a write error.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && reply.capped)) {
    return Err("GET " + url + ": " + (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))),
               rc == CURLE_OPERATION_TIMEDOUT ? ErrKind::timeout : ErrKind::other);
  }
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK) {
    return Err("GET " + url + ": no HTTP status");
  }
  return reply;
}

}  // namespace tovarix
