#include "transport/doh3_client.h"

#include <nghttp3/nghttp3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/deleter.h"
#include "core/text.h"
#include "transport/doh_request.h"
#include "transport/http_conn.h"
#include "transport/quic_client.h"
#include "transport/quic_conn.h"

namespace tovarix {

namespace {

using H3Ptr = std::unique_ptr<nghttp3_conn, Deleter<nghttp3_conn_del>>;

// The server opens its control and two QPACK streams, and may open more
// (reserved types) that nghttp3 ignores.
constexpr quicProfile kDoh3{"h3", "doh3", 8};
// RFC 9114 error codes we send.
constexpr std::uint64_t kH3NoError = 0x100;
constexpr std::uint64_t kH3RequestCancelled = 0x10c;
constexpr std::size_t kWriteVecs = 16;

/// The one request in flight and what came back for it.
struct h3Request {
  std::int64_t id = -1;
  const Bytes* query = nullptr;
  int status = 0;
  std::size_t headBytes = 0;
  Bytes body;
  bool cut = false;   // the body reached the cap: the rest is refused
  bool done = false;  // the response ended (or was cut)
  std::optional<Error> err;
};

/// DoH over HTTP/3 on one QUIC connection: nghttp3 frames the requests, one
/// per bidirectional stream, with no QPACK dynamic table either way.
class h3Conn final : public quicApp {
 public:
  static Result<std::shared_ptr<h3Conn>> make(const dohUrl& url, const std::string& addr, const std::string& host);
  /// A connection that looked open and failed earns a fresh one, unless
  /// the server answered (a status) or stayed silent.
  static bool retryable(const Error& e) { return e.kind != ErrKind::timeout && e.fail != FailKind::httpStatus; }

  Result<Handshake> start(const Context& ctx) { return quic_->start(ctx); }
  bool live();
  void close(std::uint64_t code) { quic_->close(code == 0 ? kH3NoError : code); }
  Nanos minRtt() { return quic_->minRtt(); }
  /// One POST on a fresh request stream: the reply and its round trip.
  Result<Exchanged> once(const Context& ctx, const Bytes& query);

  bool streamData(QuicStream* s, std::int64_t id, const std::uint8_t* data, std::size_t len, bool fin) override;
  void streamReset(QuicStream*, std::int64_t id, std::uint64_t) override {
    nghttp3_conn_shutdown_stream_read(h3_.get(), id);
  }
  void streamClosed(std::int64_t id, std::uint64_t code) override { nghttp3_conn_close_stream(h3_.get(), id, code); }
  void pending() override;

 private:
  Status newH3();
  Status bindStreams(const Context& ctx);
  Result<Exchanged> outcome(const QuicStream& stream, Nanos start, Status st);
  Error failure(const QuicStream& stream, Status st) const;

  // nghttp3 callbacks: static trampolines forwarding to members.
  static h3Conn* self(void* p) { return static_cast<h3Conn*>(p); }
  static int onHeader(nghttp3_conn*, std::int64_t id, std::int32_t token, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                      std::uint8_t, void* me, void*);
  static int onData(nghttp3_conn*, std::int64_t id, const std::uint8_t* data, std::size_t len, void* me, void*);
  static int onEndStream(nghttp3_conn*, std::int64_t id, void* me, void*);
  static int onShutdown(nghttp3_conn*, std::int64_t id, void* me);
  static nghttp3_ssize onReadBody(nghttp3_conn*, std::int64_t, nghttp3_vec* vec, std::size_t veccnt,
                                  std::uint32_t* flags, void* me, void*);

  dohUrl url_;
  std::shared_ptr<QuicConn> quic_;
  H3Ptr h3_;
  h3Request req_;
  std::optional<std::int64_t> goaway_;  // the first stream the server will not process
  bool spent_ = false;                  // a response was cut short: take a fresh connection
  bool bound_ = false;                  // our control and QPACK streams are open
};

Result<std::shared_ptr<h3Conn>> h3Conn::make(const dohUrl& url, const std::string& addr, const std::string& host) {
  auto c = std::make_shared<h3Conn>();
  c->url_ = url;
  if (auto st = c->newH3(); !st) return st.error();
  auto q = QuicConn::make(addr, host, kDoh3, c.get());
  if (!q) return q.error();
  c->quic_ = std::move(*q);
  return c;
}

bool h3Conn::live() {
  {
    std::lock_guard lock(quic_->mutex());
    if (goaway_ || spent_) return false;
  }
  return quic_->live();
}

// Local work, before the handshake: the server's control stream may arrive
// as soon as the handshake completes.
Status h3Conn::newH3() {
  nghttp3_callbacks cb{};
  cb.recv_header = &h3Conn::onHeader;
  cb.recv_data = &h3Conn::onData;
  cb.end_stream = &h3Conn::onEndStream;
  cb.shutdown = &h3Conn::onShutdown;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  settings.max_field_section_size = kDohHeadCap;
  settings.qpack_max_dtable_capacity = 0;
  settings.qpack_encoder_max_dtable_capacity = 0;
  settings.qpack_blocked_streams = 0;
  nghttp3_conn* raw = nullptr;
  if (int rv = nghttp3_conn_client_new(&raw, &cb, &settings, nullptr, this); rv != 0)
    return Err(strf("doh3: %s", nghttp3_strerror(rv)));
  h3_.reset(raw);
  return {};
}

// The control and QPACK streams are opened after the handshake, off its
// clock; their first bytes leave with the first request.
Status h3Conn::bindStreams(const Context& ctx) {
  std::shared_ptr<QuicStream> uni[3];
  for (auto& s : uni) {
    s = std::make_shared<QuicStream>();
    s->fin = false;  // these streams live as long as the connection
    if (auto st = quic_->openStream(ctx, s, false); !st) return st.error();
  }
  if (int rv = nghttp3_conn_bind_control_stream(h3_.get(), uni[0]->id); rv != 0)
    return Err(strf("doh3: %s", nghttp3_strerror(rv)));
  if (int rv = nghttp3_conn_bind_qpack_streams(h3_.get(), uni[1]->id, uni[2]->id); rv != 0)
    return Err(strf("doh3: %s", nghttp3_strerror(rv)));
  bound_ = true;
  return {};
}

// nghttp3's output is copied into the streams' own buffers at once, which
// keep it for retransmission; nghttp3 can then forget it.
void h3Conn::pending() {
  if (!bound_) return;
  for (;;) {
    std::int64_t id = -1;
    int fin = 0;
    nghttp3_vec vec[kWriteVecs];
    auto n = nghttp3_conn_writev_stream(h3_.get(), &id, &fin, vec, kWriteVecs);
    if (n < 0) {
      quic_->abort(nghttp3_err_infer_quic_app_error_code(static_cast<int>(n)),
                   Err(strf("doh3: %s", nghttp3_strerror(static_cast<int>(n)))));
      return;
    }
    if (id < 0) return;
    QuicStream* s = quic_->stream(id);
    std::size_t total = 0;
    for (nghttp3_ssize i = 0; i < n; ++i) {
      if (s) s->send.insert(s->send.end(), vec[i].base, vec[i].base + vec[i].len);
      total += vec[i].len;
    }
    if (s && fin) s->fin = true;
    nghttp3_conn_add_write_offset(h3_.get(), id, total);
    nghttp3_conn_add_ack_offset(h3_.get(), id, total);
    if (total == 0 && !fin) return;
  }
}

bool h3Conn::streamData(QuicStream*, std::int64_t id, const std::uint8_t* data, std::size_t len, bool fin) {
  auto rv = nghttp3_conn_read_stream(h3_.get(), id, data, len, fin ? 1 : 0);
  if (rv >= 0) return true;
  const int err = static_cast<int>(rv);
  quic_->failFromApp(nghttp3_err_infer_quic_app_error_code(err),
                     withFail(Err(strf("doh3: %s", nghttp3_strerror(err))), FailStep::http, FailKind::other,
                              nghttp3_strerror(err)));
  return false;
}

int h3Conn::onHeader(nghttp3_conn*, std::int64_t id, std::int32_t token, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                     std::uint8_t, void* me, void*) {
  auto& r = self(me)->req_;
  if (id != r.id || r.done || r.err) return 0;
  const auto n = nghttp3_rcbuf_get_buf(name);
  const auto v = nghttp3_rcbuf_get_buf(value);
  r.headBytes += n.len + v.len + kHeaderFieldOverhead;
  if (r.headBytes > kDohHeadCap) {
    r.err = Err(strf("doh3: response headers over %zu bytes", kDohHeadCap));
    return 0;
  }
  // 1xx heads come first; the final status overwrites theirs.
  if (token == NGHTTP3_QPACK_TOKEN__STATUS)
    r.status = parseStatus(std::string_view(reinterpret_cast<const char*>(v.base), v.len));
  return 0;
}

int h3Conn::onData(nghttp3_conn*, std::int64_t id, const std::uint8_t* data, std::size_t len, void* me, void*) {
  auto* c = self(me);
  auto& r = c->req_;
  if (id != r.id || r.done || r.err) return 0;
  const std::size_t take = std::min(len, kDohBodyCap - r.body.size());
  r.body.insert(r.body.end(), data, data + take);
  if (take == len) return 0;
  // Over the cap: what we have is the reply; the rest is refused.
  r.cut = r.done = true;
  if (auto* s = c->quic_->stream(id)) {
    s->doneAt = c->quic_->arrival().when();
    s->doneWait = c->quic_->arrival().waited();
  }
  return 0;
}

int h3Conn::onEndStream(nghttp3_conn*, std::int64_t id, void* me, void*) {
  auto* c = self(me);
  auto& r = c->req_;
  if (id != r.id || r.done) return 0;
  r.done = true;
  if (auto* s = c->quic_->stream(id)) {
    s->doneAt = c->quic_->arrival().when();
    s->doneWait = c->quic_->arrival().waited();
  }
  return 0;
}

int h3Conn::onShutdown(nghttp3_conn*, std::int64_t id, void* me) {
  auto* c = self(me);
  if (!c->goaway_ || id < *c->goaway_) c->goaway_ = id;
  return 0;
}

nghttp3_ssize h3Conn::onReadBody(nghttp3_conn*, std::int64_t, nghttp3_vec* vec, std::size_t veccnt,
                                 std::uint32_t* flags, void* me, void*) {
  auto& r = self(me)->req_;
  *flags |= NGHTTP3_DATA_FLAG_EOF;
  if (veccnt == 0 || !r.query || r.query->empty()) return 0;
  vec[0].base = const_cast<std::uint8_t*>(r.query->data());
  vec[0].len = r.query->size();
  r.query = nullptr;  // handed over once
  return 1;
}

Result<Exchanged> h3Conn::once(const Context& ctx, const Bytes& query) {
  std::lock_guard lock(quic_->mutex());
  const Nanos start = monoNow();
  if (quic_->dead()) return atStep(*quic_->dead(), FailStep::http);
  if (!bound_)
    if (auto st = bindStreams(ctx); !st) return atStep(st.error(), FailStep::http);

  auto stream = std::make_shared<QuicStream>();
  stream->fin = false;  // nghttp3 says when the request ends
  if (auto st = quic_->openStream(ctx, stream, true); !st) return atStep(st.error(), FailStep::http);
  req_ = h3Request{};
  req_.id = stream->id;
  req_.query = &query;
  auto nv = [](std::string_view k, std::string_view v) {
    return nghttp3_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(k.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), k.size(), v.size(),
                      NGHTTP3_NV_FLAG_NONE};
  };
  const nghttp3_nv headers[] = {
      nv(":method", "POST"),
      nv(":scheme", "https"),
      nv(":authority", url_.authority),
      nv(":path", url_.path),
      nv("content-type", kDnsMessage),
      nv("accept", kDnsMessage),
  };
  nghttp3_data_reader body{&h3Conn::onReadBody};
  if (int rv = nghttp3_conn_submit_request(h3_.get(), stream->id, headers, std::size(headers), &body, nullptr); rv != 0)
    return atStep(Err(strf("doh3: %s", nghttp3_strerror(rv))), FailStep::http);

  auto gone = [&] { return goaway_ && stream->id >= *goaway_; };
  auto st = quic_->drive(ctx, "doh3 exchange", [&] { return req_.done || req_.err || gone() || stream->ended(); });
  auto r = outcome(*stream, start, std::move(st));
  req_.query = nullptr;
  return r;
}

Result<Exchanged> h3Conn::outcome(const QuicStream& stream, Nanos start, Status st) {
  if (st && req_.done && !req_.err) {
    if (req_.cut) {
      // Stop the rest of the body; this connection carries no more.
      spent_ = true;
      quic_->abandon(stream.id, kH3RequestCancelled);
    }
    if (req_.status != kStatusOK) return httpStatusError(req_.status);
    // From the request's first packet out to the response's last packet in;
    // the reader's clock only if either moment went unrecorded.
    const Nanos from = stream.sentAt >= 0 ? stream.sentAt : start;
    const Nanos to = stream.doneAt >= from ? stream.doneAt : monoNow();
    return Exchanged{std::move(req_.body), to - from, stream.doneAt >= from ? stream.doneWait : -1};
  }
  Error err = failure(stream, std::move(st));
  if (!quic_->dead()) {
    spent_ = spent_ || req_.err.has_value();
    quic_->abandon(stream.id, kH3RequestCancelled);
  }
  return err;
}

Error h3Conn::failure(const QuicStream& stream, Status st) const {
  // What failed once the connection was up fails the HTTP exchange.
  if (!st) {
    Error e = st.error();
    if (e.step == FailStep::query) e.step = FailStep::http;
    return atStep(std::move(e), FailStep::http);
  }
  if (req_.err) return atStep(*req_.err, FailStep::http);
  if (goaway_ && stream.id >= *goaway_)
    return withFail(Err("doh3: connection closed by the server (GOAWAY)"), FailStep::http, FailKind::closed, "GOAWAY");
  if (stream.resetCode) {
    const auto code = static_cast<unsigned long long>(*stream.resetCode);
    return withFail(Err(strf("doh3: stream reset by the server (error code 0x%llx)", code)), FailStep::http,
                    FailKind::reset, strf("error code 0x%llx", code));
  }
  return withFail(Err("doh3: unexpected EOF: stream ended before the response was complete"), FailStep::http,
                  FailKind::closed);
}

class doh3Client final : public quicClient<h3Conn> {
 public:
  doh3Client(const std::string& url, std::string addr, std::string host)
      : quicClient(std::move(addr), std::move(host)), url_(parseDohUrl(url)) {}

  Status prepare() override {
    if (!url_) return url_.error();
    return quicClient::prepare();
  }

 protected:
  Result<std::shared_ptr<h3Conn>> made() override {
    if (!url_) return url_.error();
    return h3Conn::make(*url_, addr_, host_);
  }

 private:
  const Result<dohUrl> url_;
};

}  // namespace

std::unique_ptr<client> newDoH3(const std::string& url, const std::string& addr, const std::string& host) {
  return std::make_unique<doh3Client>(url, addr, host);
}

}  // namespace tovarix
