#include "transport/stream_client.h"

#include "transport/errors.h"
#include "transport/tls_setup.h"

namespace tovarix {
namespace {

constexpr std::size_t kIdLen = 2;

// Writes the query and reads until the reply with its ID. The round trip
// runs from just before the query's send call to the arrival of the bytes
// that completed the reply.
Result<Exchanged> roundTrip(const Context& ctx, wireConn& conn, const Bytes& query, const std::string& what) {
  // Once the connection is up, any failure belongs to the query.
  if (auto st = writeFramed(ctx, conn, query); !st) return atStep(wrapError("write " + what, st.error()), FailStep::query);
  const Nanos start = conn.lastSent();
  for (;;) {
    auto reply = readFramed(ctx, conn);
    if (!reply) return atStep(wrapError("read " + what, reply.error()), FailStep::query);
    // Replies to earlier queries on this connection are skipped.
    const bool match = query.size() < kIdLen ||
                       (reply->size() >= kIdLen && (*reply)[0] == query[0] && (*reply)[1] == query[1]);
    if (!match) continue;
    const Nanos end = conn.lastArrival();
    const Nanos rtt = end >= start ? end - start : monoNow() - start;
    return Exchanged{std::move(*reply), rtt, conn.lastWait()};
  }
}

}  // namespace

streamClient::~streamClient() = default;

Result<wireDialed> streamClient::dial(const Context& ctx) const {
  if (host_.empty()) return dialWire(ctx, addr_, nullptr);
  auto tctx = dotContext();
  if (!tctx) return atStep(tlsDialError(addr_, tctx.error()), FailStep::tls);
  const tlsPeer peer{*tctx, host_};
  return dialWire(ctx, addr_, &peer);
}

Status streamClient::prepare() {
  if (host_.empty()) return {};
  auto c = dotContext();
  if (!c) return c.error();
  return {};
}

void streamClient::close() {
  std::lock_guard lock(mu_);
  conn_.reset();
}

Result<Handshake> streamClient::connect(const Context& ctx) {
  std::lock_guard lock(mu_);
  conn_.reset();
  auto d = dial(ctx);
  if (!d) return d.error();
  conn_ = std::move(d->conn);
  return d->hs;
}

Result<Exchanged> streamClient::exchange(const Context& ctx, const Bytes& query) {
  std::lock_guard lock(mu_);
  const std::string what = (host_.empty() ? "tcp " : "tls ") + addr_;
  for (int attempt = 0;; ++attempt) {
    const bool reused = conn_ != nullptr;
    if (!conn_) {
      auto d = dial(ctx);
      if (!d) return d.error();
      conn_ = std::move(d->conn);
    }
    auto r = roundTrip(ctx, *conn_, query, what);
    if (r) return r;
    conn_.reset();
    // A time-out is the resolver's slowness, not a dropped connection.
    if (!redialOnce(reused, attempt, ctx.done(), !isTimeout(r.error()))) return r.error();
  }
}

}  // namespace tovarix
