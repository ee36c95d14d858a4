#pragma once
// How the QUIC clients keep their connections: one made ahead, one in use,
// replaced when it is gone, with the smallest RTT sample of all of them.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "transport/client.h"
#include "transport/errors.h"

namespace tovarix {

/// A protocol's session over one QuicConn, as the QUIC clients keep them:
/// made ahead, started by a handshake, then asked one query at a time.
/// Session gives start, once, live, minRtt, close and the static retryable.
template <typename Session>
class quicClient : public client {
 public:
  quicClient(std::string addr, std::string host) : addr_(std::move(addr)), host_(std::move(host)) {}
  ~quicClient() override { close(); }

  void close() override {
    std::shared_ptr<Session> old;
    {
      std::lock_guard lock(mu_);
      old = std::move(conn_);
    }
    retire(old);
  }

  Status prepare() override {
    std::lock_guard lock(spareMu_);
    if (spare_) return {};
    auto c = made();
    if (!c) return c.error();
    spare_ = std::move(*c);
    return {};
  }

  Result<Handshake> connect(const Context& ctx) override {
    std::lock_guard lock(mu_);
    if (conn_) {
      seenRtt_ = lowerRtt(seenRtt_, conn_->minRtt());
      conn_->close(0);
      conn_.reset();
    }
    auto d = dial(ctx);
    if (!d) return d.error();
    conn_ = std::move(d->first);
    return d->second;
  }

  // Every connection's samples count, the replaced ones' too.
  Nanos pathRtt() override {
    std::shared_ptr<Session> conn;
    Nanos seen = -1;
    {
      std::lock_guard lock(mu_);
      conn = conn_;
      seen = seenRtt_;
    }
    return lowerRtt(seen, conn ? conn->minRtt() : -1);
  }

  Result<Exchanged> exchange(const Context& ctx, const Bytes& query) override {
    std::shared_ptr<Session> conn;
    {
      std::lock_guard lock(mu_);
      conn = conn_;
    }
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
      bool reused = conn && conn->live();
      if (!reused) {
        auto d = dial(ctx);
        if (!d) return d.error();
        conn = d->first;
        std::shared_ptr<Session> old;
        {
          std::lock_guard lock(mu_);
          old = std::exchange(conn_, conn);
        }
        retire(old);
      }
      auto r = conn->once(ctx, query);
      if (r) return r;
      // A time-out is the resolver's slowness, not a dropped connection.
      if (!redialOnce(reused, attempt, ctx.done(), Session::retryable(r.error()))) return r;
      conn.reset();
    }
    return Err("quic: no attempt made");  // not reached
  }

 protected:
  /// A fresh session for this client's address, not yet started.
  virtual Result<std::shared_ptr<Session>> made() = 0;
  const std::string addr_;
  const std::string host_;

 private:
  // Keeps a replaced connection's smallest sample, then closes it; called
  // without mu_, as the connection's own lock may wait for a query.
  void retire(const std::shared_ptr<Session>& old) {
    if (!old) return;
    const Nanos rtt = old->minRtt();
    {
      std::lock_guard lock(mu_);
      seenRtt_ = lowerRtt(seenRtt_, rtt);
    }
    old->close(0);
  }

  Result<std::pair<std::shared_ptr<Session>, Handshake>> dial(const Context& ctx) {
    std::shared_ptr<Session> c;
    {
      std::lock_guard lock(spareMu_);
      c = std::move(spare_);
    }
    if (!c) {
      auto m = made();
      if (!m) return m.error();
      c = std::move(*m);
    }
    auto took = c->start(ctx);
    if (!took) return took.error();
    return std::pair{c, *took};
  }

  static Nanos lowerRtt(Nanos a, Nanos b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

  std::mutex mu_;  // guards conn_ and seenRtt_ only while they are read or replaced
  std::shared_ptr<Session> conn_;
  Nanos seenRtt_ = -1;  // the smallest sample of the connections replaced so far
  std::mutex spareMu_;
  std::shared_ptr<Session> spare_;  // made ahead by prepare, taken by the next dial
};

}  // namespace tovarix
