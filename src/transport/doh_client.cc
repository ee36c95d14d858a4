#include "transport/doh_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/build_settings.h"
#include "core/text.h"
#include "core/tls_roots.h"
#include "transport/message.h"
#include "core/deleter.h"
#include "core/curl_multi.h"

namespace tovarix {
namespace {

/// Larger bodies are cut here; a DNS message never needs more.
constexpr std::size_t kDohBodyCap = 65536;
/// Idle connections kept per client, and how long one may stay idle.
constexpr long kMaxIdleConns = 1;
constexpr long kIdleConnSecs = 300;
constexpr long kStatusOK = 200;

using CurlPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using CurlMultiPtr = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;
using CurlUrlPtr = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// Appends to a list; false when curl could not allocate.
bool append(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

/// "urlhost:urlport:" of url, the left half of a CONNECT_TO entry. curl gives
/// an IPv6 host in brackets, the form CONNECT_TO wants.
Result<std::string> connectToPrefix(const std::string& url) {
  CurlUrlPtr u(curl_url());
  if (!u) return Err("doh: out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0))
    return Err(strf("doh: bad URL %s: %s", quoteText(url).c_str(), curl_url_strerror(rc)));
  char* host = nullptr;
  char* port = nullptr;
  CURLUcode hrc = curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  CURLUcode prc = curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  std::string out = (hrc || prc) ? std::string() : strf("%s:%s:", host, port);
  curl_free(host);
  curl_free(port);
  if (out.empty()) return Err(strf("doh: bad URL %s", quoteText(url).c_str()));
  return out;
}

struct Reply {
  Bytes body;
  Nanos rtt = 0;
  Nanos handshake = 0;
};

class dohClient final : public client {
 public:
  dohClient(std::string url, std::string addr, std::string host)
      : url_(std::move(url)), addr_(std::move(addr)), host_(std::move(host)) {
    globalInit();
    if (Status s = setup(); !s) broken_ = s.error();
  }
  ~dohClient() override {
    // The easy handle must leave the pool before either is freed.
    if (multi_ && attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  void close() override {
    std::lock_guard lock(mu_);
    dropPool();
  }

  Status prepare() override {
    std::lock_guard lock(mu_);
    if (!broken_.text.empty()) return broken_;
    (void)trustedRoots();
    if (multi_ && !poolFresh_) dropPool();
    auto m = pool();
    if (!m) return m.error();
    poolFresh_ = true;
    return {};
  }

  Result<Handshake> connect(const Context& ctx) override {
    std::lock_guard lock(mu_);
    // The warm-up then has to open, and time, a fresh connection. A pool
    // made by prepare has carried nothing yet.
    if (!poolFresh_) dropPool();
    poolFresh_ = false;
    auto query = newQuery(warmupName, kTypeA, 0);
    if (!query) return query.error();
    auto r = doRequest(ctx, *query);
    if (!r) return r.error();
    Handshake hs;
    hs.total = r->handshake;
    return hs;
  }

  Result<Exchanged> exchange(const Context& ctx, const Bytes& query) override {
    std::lock_guard lock(mu_);
    auto r = doRequest(ctx, query);
    if (!r) return r.error();
    return Exchanged{std::move(r->body), r->rtt};
  }

 private:
  Status setup();
  Result<CURLM*> pool();
  void dropPool() {
    multi_.reset();
    poolFresh_ = false;
  }
  Result<Reply> doRequest(const Context& ctx, const Bytes& query);
  Result<Reply> attempt(const Context& ctx, const Bytes& query, bool fresh, bool& retryable);
  Status drive(const Context& ctx);
  Error transferError(CURLcode rc) const;
  static size_t onBody(char* data, size_t size, size_t n, void* self);

  std::string url_;
  std::string addr_;
  std::string host_;  // the URL's host is what curl sends as SNI and Host
  Error broken_;      // set when the handle could not be built; every call returns it
  std::mutex mu_;     // one transfer at a time on the one easy handle
  // Declared before the handles that point into them, so they outlive them.
  SlistPtr headers_;
  SlistPtr connectTo_;
  char errBuf_[CURL_ERROR_SIZE] = {};
  Bytes body_;
  bool capped_ = false;
  Nanos cappedAt_ = 0;
  CurlPtr easy_;
  CurlMultiPtr multi_;  // the pool of connections; dropped to close them
  bool attached_ = false;
  bool poolFresh_ = false;  // multi_ is new and has opened no connection
};

Status dohClient::setup() {
  easy_.reset(curl_easy_init());
  if (!easy_) return Err("doh: cannot create HTTP handle");
  auto prefix = connectToPrefix(url_);
  if (!prefix) return prefix.error();
  // Connect to addr whatever the URL names; TLS and HTTP still use the URL's host.
  if (!append(connectTo_, *prefix + addr_)) return Err("doh: out of memory");
  // Only our two headers; "Expect:" keeps curl from adding one of its own.
  for (const char* h : {"Content-Type: application/dns-message", "Accept: application/dns-message", "Expect:"})
    if (!append(headers_, h)) return Err("doh: out of memory");

  CURL* e = easy_.get();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  set(CURLOPT_URL, url_.c_str());
  if (!httpsOnly(e)) return Err("doh: cannot restrict the handle to HTTPS");
  set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
  set(CURLOPT_CONNECT_TO, connectTo_.get());
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_MAXCONNECTS, kMaxIdleConns);
  set(CURLOPT_MAXAGE_CONN, kIdleConnSecs);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 0L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTPHEADER, headers_.get());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_WRITEFUNCTION, &dohClient::onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errBuf_);
  if (rc != CURLE_OK) return Err(strf("doh: %s", curl_easy_strerror(rc)));
  // The roots parsed once per process, not a bundle read per connection.
  useTrustedRoots(e);
  return {};
}

Result<CURLM*> dohClient::pool() {
  if (multi_) return multi_.get();
  multi_.reset(curl_multi_init());
  if (!multi_) return Err("doh: cannot create HTTP pool");
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConns);
  return multi_.get();
}

size_t dohClient::onBody(char* data, size_t size, size_t n, void* self) {
  auto* c = static_cast<dohClient*>(self);
  size_t len = size * n;
  size_t room = kDohBodyCap - c->body_.size();
  size_t take = std::min(len, room);
  c->body_.insert(c->body_.end(), data, data + take);
  if (take == len) return len;
  // Over the cap: stop receiving. The short count makes curl end the transfer
  // with a write error, which doRequest takes as the end of the body.
  c->capped_ = true;
  c->cappedAt_ = monoNow();
  return take;
}

Error dohClient::transferError(CURLcode rc) const {
  std::string text = errBuf_[0] ? std::string(errBuf_) : std::string(curl_easy_strerror(rc));
  // curl's connect failures say "Couldn't connect to server"; the system's
  // own words ("Connection refused") are what callers classify by.
  long osErr = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osErr);
  if (osErr != 0) {
    std::string why = std::system_category().message(static_cast<int>(osErr));
    if (text.find(why) == std::string::npos) text += ": " + why;
  }
  ErrKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrKind::timeout : ErrKind::other;
  return Err(text, kind);
}

// Runs the added transfer to its end on this thread. Every wait polls curl's
// sockets together with the context's wake fd and ends at the deadline.
Status dohClient::drive(const Context& ctx) {
  Status st = driveMulti(ctx, multi_.get(), "i/o timeout");
  if (!st && st.error().kind == ErrKind::other) return Err("doh: " + st.error().text);
  return st;
}

// curl notices that the resolver closed an idle HTTP/2 connection only when it
// sends on it. A request that failed that way on a reused connection is sent
// once more on a new one, so the close costs no lost query.
Result<Reply> dohClient::doRequest(const Context& ctx, const Bytes& query) {
  if (!broken_.text.empty()) return broken_;
  bool retryable = false;
  auto r = attempt(ctx, query, false, retryable);
  if (r || !retryable || ctx.done()) return r;
  return attempt(ctx, query, true, retryable);
}

Result<Reply> dohClient::attempt(const Context& ctx, const Bytes& query, bool fresh, bool& retryable) {
  retryable = false;
  auto m = pool();
  if (!m) return m.error();
  poolFresh_ = false;
  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  body_.clear();
  capped_ = false;
  errBuf_[0] = '\0';
  // The pointer stays valid: query outlives the transfer.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, query.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
  if (CURLMcode mc = curl_multi_add_handle(*m, e); mc != CURLM_OK)
    return Err(strf("doh: %s", curl_multi_strerror(mc)));
  attached_ = true;

  Nanos t0 = monoNow();
  Status driven = drive(ctx);
  Nanos t1 = capped_ ? cappedAt_ : monoNow();
  CURLcode rc = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(*m, &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
  // Removing a transfer that is still running abandons it; curl then closes
  // its connection if it cannot be reused.
  curl_multi_remove_handle(*m, e);
  attached_ = false;
  if (!driven) return driven.error();
  long connects = 0;
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && capped_)) {
    Error err = transferError(rc);
    retryable = connects == 0 && err.kind == ErrKind::other;
    return err;
  }

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status != kStatusOK) return Err(strf("HTTP %ld", status));

  // curl's timers count microseconds from the start of this transfer, which
  // begins inside the first curl_multi_perform, right after t0:
  //  - NAMELOOKUP: address resolved; with CONNECT_TO to an IP this is the
  //    moment the TCP connect starts (connect start);
  //  - PRETRANSFER: the connection (TCP, TLS, ALPN) is ready, new or reused,
  //    and the request is about to go out (got connection).
  // NUM_CONNECTS tells whether this transfer opened a new connection.
  curl_off_t lookupUs = 0, pretransferUs = 0;
  curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs);
  curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs);
  Nanos connectStart = t0 + lookupUs * 1000;
  Nanos gotConn = t0 + pretransferUs * 1000;
  if (gotConn > t1) gotConn = t1;
  Reply r;
  r.body = std::move(body_);
  r.rtt = t1 - gotConn;
  r.handshake = connects > 0 ? gotConn - connectStart : 0;
  return r;
}

}  // namespace

std::unique_ptr<client> newDoH(const std::string& url, const std::string& addr, const std::string& host) {
  return std::make_unique<dohClient>(url, addr, host);
}

}  // namespace tovarix
