#include "transport/doh_client.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <mutex>

#include "core/build_settings.h"
#include "core/text.h"
#include "platform/net.h"
#include "transport/doh_request.h"
#include "transport/errors.h"
#include "transport/http_conn.h"
#include "transport/message.h"
#include "transport/tls_setup.h"
#include "transport/dial_wire.h"

namespace tovarix {
namespace {

/// How long a connection may stay idle and still carry the next query.
constexpr Nanos kIdleConn = 300 * kSecond;

class dohClient final : public client {
 public:
  dohClient(std::string url, std::string addr, std::string host)
      : url_(parseDohUrl(url)), addr_(std::move(addr)), host_(std::move(host)) {}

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
    if (r && r->altSvcH3) offersH3_ = true;
    if (r && r->status != kStatusOK) r = httpStatusError(r->status);
    if (!r) {
      conn_.reset();
      return r.error();
    }
    return *hs;
  }

  bool offersH3() const override { return offersH3_; }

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
        if (r->altSvcH3) offersH3_ = true;
        if (r->status != kStatusOK) return httpStatusError(r->status);
        const Nanos rtt = r->arrived >= r->sent ? r->arrived - r->sent : monoNow() - r->sent;
        return Exchanged{std::move(r->body), rtt, r->wait};
      }
      // A dropped connection shows as closed, reset or a goodbye; a time-out
      // or an HTTP failure does not.
      if (!redialOnce(reused, attempt, ctx.done(), r.error().kind == ErrKind::other)) return r.error();
    }
  }

 private:
  Result<Handshake> dial(const Context& ctx);
  Result<httpReply> post(const Context& ctx, const Bytes& query);

  const Result<dohUrl> url_;
  const std::string addr_;
  const std::string host_;
  std::mutex mu_;  // one operation at a time on the one connection
  std::unique_ptr<httpConn> conn_;
  Nanos lastUsed_ = 0;
  std::atomic<bool> offersH3_{false};
};

Result<Handshake> dohClient::dial(const Context& ctx) {
  if (!url_) return url_.error();
  auto tctx = dohContext();
  if (!tctx) return atStep(tlsDialError(addr_, tctx.error()), FailStep::tls);
  const tlsPeer peer{*tctx, host_};
  auto d = dialWire(ctx, addr_, &peer);
  if (!d) return d.error();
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
