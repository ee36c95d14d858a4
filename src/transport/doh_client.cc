#include "transport/doh_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/build_settings.h"
#include "core/text.h"
#include "platform/net.h"
#include "transport/errors.h"
#include "transport/http_conn.h"
#include "transport/message.h"
#include "transport/tls_setup.h"
#include "transport/wire.h"

namespace tovarix {
namespace {

/// Larger bodies are cut here; a DNS message never needs more.
constexpr std::size_t kDohBodyCap = 65536;
/// A response's header bytes; more is an error.
constexpr std::size_t kDohHeadCap = 16384;
/// How long a connection may stay idle and still carry the next query.
constexpr Nanos kIdleConn = 300 * kSecond;
constexpr int kStatusOK = 200;
constexpr int kAttempts = 2;
constexpr char kDnsMessage[] = "application/dns-message";
constexpr std::string_view kScheme = "https://";

/// The parts of a DoH URL a request needs.
struct dohUrl {
  std::string authority;  // host[:port] as written
  std::string path;       // with the query string
};

bool schemeIs(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

Result<dohUrl> parseUrl(const std::string& url) {
  const Error bad = Err("doh: bad URL " + quoteText(url));
  if (!schemeIs(url, kScheme)) return bad;
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return bad;
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  dohUrl u;
  u.authority = rest.substr(0, end);
  if (u.authority.empty() || u.authority.find('@') != std::string::npos) return bad;
  const std::string_view tail = rest.substr(end);
  u.path = tail.substr(0, tail.find('#'));
  if (u.path.empty() || u.path[0] == '?') u.path.insert(0, "/");
  return u;
}

class dohClient final : public client {
 public:
  dohClient(std::string url, std::string addr, std::string host)
      : url_(parseUrl(url)), addr_(std::move(addr)), host_(std::move(host)) {}

  void close() override {
    std::lock_guard lock(mu_);
    conn_.reset();
  }

  Status prepare() override {
    std::lock_guard lock(mu_);
    if (!url_) return url_.error();
    auto c = dohContext();
    if (!c) return c.error();
    return {};
  }

  Result<Handshake> connect(const Context& ctx) override {
    std::lock_guard lock(mu_);
    conn_.reset();
    auto hs = dial(ctx);
    if (!hs) return hs.error();
    // The warm-up makes the server set up whatever the first query would.
    auto query = newQuery(warmupName, kTypeA, 0);
    if (!query) return query.error();
    auto r = post(ctx, *query);
    if (r && r->status != kStatusOK) r = statusError(r->status);
    if (!r) {
      conn_.reset();
      return r.error();
    }
    return *hs;
  }

  Result<Exchanged> exchange(const Context& ctx, const Bytes& query) override {
    std::lock_guard lock(mu_);
    if (!url_) return url_.error();
    if (ctx.done()) return contextError(ctx);
    if (conn_ && monoNow() - lastUsed_ >= kIdleConn) conn_.reset();
    for (int attempt = 0;; ++attempt) {
      const bool reused = conn_ != nullptr;
      if (!conn_)
        if (auto hs = dial(ctx); !hs) return hs.error();
      auto r = post(ctx, query);
      if (r) {
        if (r->status != kStatusOK) return statusError(r->status);
        const Nanos rtt = r->arrived >= r->sent ? r->arrived - r->sent : monoNow() - r->sent;
        return Exchanged{std::move(r->body), rtt, r->wait};
      }
      // Only a reused connection that the server closed, reset or said
      // goodbye on earns a silent second try.
      const bool retry = reused && attempt + 1 < kAttempts && !ctx.done() && r.error().kind == ErrKind::other;
      if (!retry) return r.error();
    }
  }

 private:
  Result<Handshake> dial(const Context& ctx);
  Result<httpReply> post(const Context& ctx, const Bytes& query);
  static Error statusError(int status) {
    return withFail(Err(strf("HTTP %d", status)), FailStep::http, FailKind::httpStatus, std::to_string(status));
  }

  const Result<dohUrl> url_;
  const std::string addr_;
  const std::string host_;
  std::mutex mu_;  // one operation at a time on the one connection
  std::unique_ptr<httpConn> conn_;
  Nanos lastUsed_ = 0;
};

Result<Handshake> dohClient::dial(const Context& ctx) {
  if (!url_) return url_.error();
  auto tctx = dohContext();
  if (!tctx) return atStep(wrapError("dial tls " + addr_, tctx.error()), FailStep::tls);
  const tlsPeer peer{*tctx, host_};
  auto d = dialWire(ctx, addr_, &peer);
  if (!d) {
    if (d.error().text.rfind("dial tcp", 0) == 0) return d.error();
    return wrapError("dial tls " + addr_, d.error());
  }
  auto conn = newHttpConn(std::move(d->conn));
  if (!conn) return atStep(wrapError("doh", conn.error()), FailStep::http);
  conn_ = std::move(*conn);
  lastUsed_ = monoNow();
  return d->hs;
}

// One POST on the kept connection, which is dropped after a failure or when
// it can carry no more. The reply's times are those of the wire: framing,
// encryption and decoding fall outside them.
Result<httpReply> dohClient::post(const Context& ctx, const Bytes& query) {
  const httpRequest req{url_->authority, url_->path, kDnsMessage, &query, kDohBodyCap, kDohHeadCap};
  auto r = conn_->post(ctx, req);
  if (!r) {
    conn_.reset();
    // The connection was up: what fails now fails the HTTP exchange.
    return atStep(wrapError("doh", r.error()), FailStep::http);
  }
  if (!conn_->reusable()) conn_.reset();
  lastUsed_ = monoNow();
  return r;
}

}  // namespace

std::unique_ptr<client> newDoH(const std::string& url, const std::string& addr, const std::string& host) {
  return std::make_unique<dohClient>(url, addr, host);
}

}  // namespace tovarix
