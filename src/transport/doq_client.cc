#include "transport/doq_client.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "transport/quic_client.h"
#include "transport/quic_conn.h"

namespace tovarix {

namespace {

constexpr std::size_t kFrameCap = 2 + 65535;
constexpr quicProfile kDoq{"doq", "doq", 0};  // DoQ servers open no streams

bool replyComplete(const QuicStream& s) {
  if (s.recv.size() < 2) return false;
  std::size_t n = (std::size_t{s.recv[0]} << 8) | s.recv[1];
  return s.recv.size() >= 2 + n;
}

/// DoQ over one QUIC connection: a query per bidirectional stream, each
/// message with its two-byte length.
class doqConn final : public quicApp {
 public:
  static Result<std::shared_ptr<doqConn>> make(const std::string& addr, const std::string& host) {
    auto c = std::make_shared<doqConn>();
    auto q = QuicConn::make(addr, host, kDoq, c.get());
    if (!q) return q.error();
    c->quic_ = std::move(*q);
    return c;
  }
  static bool retryable(const Error& e) { return e.kind != ErrKind::timeout; }

  Result<Handshake> start(const Context& ctx) { return quic_->start(ctx); }
  bool live() { return quic_->live(); }
  void close(std::uint64_t code) { quic_->close(code); }
  Nanos minRtt() { return quic_->minRtt(); }
  /// One query on a fresh bidirectional stream: the reply and its round trip.
  Result<Exchanged> once(const Context& ctx, const Bytes& query);

  bool streamData(QuicStream* s, std::int64_t, const std::uint8_t* data, std::size_t len, bool fin) override {
    if (!s) return true;
    // Anything past one full frame is dropped rather than buffered.
    std::size_t room = kFrameCap - std::min(kFrameCap, s->recv.size());
    s->recv.insert(s->recv.end(), data, data + std::min(room, len));
    if (fin) s->finRecv = true;
    if (s->doneAt < 0 && replyComplete(*s)) {
      s->doneAt = quic_->arrival().when();
      s->doneWait = quic_->arrival().waited();
    }
    return true;
  }

 private:
  std::shared_ptr<QuicConn> quic_;
};

Result<Exchanged> doqConn::once(const Context& ctx, const Bytes& query) {
  std::lock_guard lock(quic_->mutex());
  Nanos start = monoNow();
  if (query.size() > kFrameCap - 2) return Err("doq: query too long");
  if (quic_->dead()) return *quic_->dead();

  auto stream = std::make_shared<QuicStream>();
  // Length prefix and query go out together, with FIN after them.
  stream->send.reserve(query.size() + 2);
  stream->send.push_back(static_cast<std::uint8_t>(query.size() >> 8));
  stream->send.push_back(static_cast<std::uint8_t>(query.size()));
  stream->send.insert(stream->send.end(), query.begin(), query.end());
  if (auto st = quic_->openStream(ctx, stream, true); !st) return st.error();

  auto st = quic_->drive(ctx, "doq exchange", [&] { return replyComplete(*stream) || stream->ended(); });
  if (st && replyComplete(*stream)) {
    // From the query's first packet out to the reply's last packet in; the
    // reader's clock only if either moment went unrecorded.
    const Nanos from = stream->sentAt >= 0 ? stream->sentAt : start;
    const Nanos to = stream->doneAt >= from ? stream->doneAt : monoNow();
    std::size_t n = (std::size_t{stream->recv[0]} << 8) | stream->recv[1];
    return Exchanged{Bytes(stream->recv.begin() + 2, stream->recv.begin() + 2 + static_cast<std::ptrdiff_t>(n)),
                     to - from, stream->doneAt >= from ? stream->doneWait : -1};
  }
  Error err = !st                       ? st.error()
              : stream->resetCode ? withFail(Err(strf("doq: stream reset by the server (error code %llu)",
                                                      static_cast<unsigned long long>(*stream->resetCode))),
                                             FailStep::query, FailKind::reset,
                                             strf("error code %llu", static_cast<unsigned long long>(*stream->resetCode)))
                                  : withFail(Err("doq: unexpected EOF: stream ended before the reply was complete"),
                                             FailStep::query, FailKind::closed);
  quic_->stopReading(stream->id, 0);
  return err;
}

class doqClient final : public quicClient<doqConn> {
 public:
  using quicClient::quicClient;

 protected:
  Result<std::shared_ptr<doqConn>> made() override { return doqConn::make(addr_, host_); }
};

}  // namespace

std::unique_ptr<client> newDoQ(const std::string& addr, const std::string& host) {
  return std::make_unique<doqClient>(addr, host);
}

}  // namespace tovarix
