#include "transport/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/deleter.h"
#include "core/text.h"
#include "transport/doh_request.h"

namespace tovarix {
namespace {

using SessionPtr = std::unique_ptr<nghttp2_session, Deleter<nghttp2_session_del>>;
using CallbacksPtr = std::unique_ptr<nghttp2_session_callbacks, Deleter<nghttp2_session_callbacks_del>>;

constexpr std::size_t kReadChunk = 16384;
// Receive windows of stream and connection: room for a whole capped body, so
// that no reply waits on a WINDOW_UPDATE round trip, and no more.
constexpr std::int32_t kWindow = 1 << 17;
// The goodbye's send may not wait for the peer.
constexpr Nanos kGoodbyeBudget = kMillisecond;

// The one request in flight and what came back for it.
struct streamState {
  std::int32_t id = -1;
  const Bytes* body = nullptr;
  std::size_t bodySent = 0;
  std::size_t bodyCap = 0;
  std::size_t headCap = 0;
  std::size_t headBytes = 0;
  bool headersSent = false;  // the HEADERS frame left in the current flush
  bool done = false;         // complete, or cut at the cap
  bool resetByPeer = false;
  std::optional<Error> err;
  httpReply reply;
};

class http2Session final : public httpConn {
 public:
  explicit http2Session(std::unique_ptr<wireConn> conn) : conn_(std::move(conn)) {}
  ~http2Session() override { goodbye(); }

  Status start();
  Result<httpReply> post(const Context& ctx, const httpRequest& req) override;
  bool reusable() const override {
    return !broken_ && !goaway_ && nghttp2_session_check_request_allowed(session_.get()) != 0;
  }

 private:
  Status flush(const Context& ctx);
  Status receive(const Context& ctx);
  void goodbye();

  // nghttp2's callbacks: static trampolines to the members below.
  static int onHeader(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name, size_t namelen,
                      const std::uint8_t* value, size_t valuelen, std::uint8_t, void* self) {
    return static_cast<http2Session*>(self)->header(*f, {reinterpret_cast<const char*>(name), namelen},
                                                    {reinterpret_cast<const char*>(value), valuelen});
  }
  static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, size_t len,
                    void* self) {
    return static_cast<http2Session*>(self)->data(id, data, len);
  }
  static int onFrameRecv(nghttp2_session*, const nghttp2_frame* f, void* self) {
    static_cast<http2Session*>(self)->frameIn(*f);
    return 0;
  }
  static int onFrameSend(nghttp2_session*, const nghttp2_frame* f, void* self) {
    auto* s = static_cast<http2Session*>(self);
    if (f->hd.type == NGHTTP2_HEADERS && f->hd.stream_id == s->stream_.id) s->stream_.headersSent = true;
    return 0;
  }
  static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t code, void* self) {
    static_cast<http2Session*>(self)->closed(id, code);
    return 0;
  }
  static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buf, size_t len, std::uint32_t* flags,
                          nghttp2_data_source*, void* self) {
    streamState& s = static_cast<http2Session*>(self)->stream_;
    const std::size_t n = std::min(len, s.body->size() - s.bodySent);
    std::memcpy(buf, s.body->data() + s.bodySent, n);
    s.bodySent += n;
    if (s.bodySent == s.body->size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  int header(const nghttp2_frame& f, std::string_view name, std::string_view value);
  int data(std::int32_t id, const std::uint8_t* p, std::size_t len);
  void frameIn(const nghttp2_frame& f);
  void closed(std::int32_t id, std::uint32_t code);

  std::unique_ptr<wireConn> conn_;
  SessionPtr session_;
  streamState stream_;
  Bytes out_;  // one flush's frames, sent in one write
  bool broken_ = false;
  bool goaway_ = false;
  std::uint32_t goawayCode_ = 0;
};

Status http2Session::start() {
  nghttp2_session_callbacks* raw = nullptr;
  if (int rv = nghttp2_session_callbacks_new(&raw); rv != 0) return Err(nghttp2_strerror(rv));
  CallbacksPtr cbs(raw);
  nghttp2_session_callbacks_set_on_header_callback(raw, onHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw, onData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(raw, onFrameRecv);
  nghttp2_session_callbacks_set_on_frame_send_callback(raw, onFrameSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(raw, onStreamClose);
  nghttp2_session* s = nullptr;
  if (int rv = nghttp2_session_client_new(&s, raw, this); rv != 0) return Err(nghttp2_strerror(rv));
  session_.reset(s);
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow},
  };
  if (int rv = nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, settings, std::size(settings)); rv != 0)
    return Err(nghttp2_strerror(rv));
  if (int rv = nghttp2_session_set_local_window_size(s, NGHTTP2_FLAG_NONE, 0, kWindow); rv != 0)
    return Err(nghttp2_strerror(rv));
  // Nothing is sent yet: the preface and SETTINGS leave together with the
  // first request, which need not wait for the server's SETTINGS, so HTTP/2
  // costs no round trip of its own before the first query.
  return {};
}

int http2Session::header(const nghttp2_frame& f, std::string_view name, std::string_view value) {
  if (f.hd.type != NGHTTP2_HEADERS || f.hd.stream_id != stream_.id || stream_.done) return 0;
  stream_.headBytes += name.size() + value.size() + kHeaderFieldOverhead;
  if (stream_.headBytes > stream_.headCap) {
    stream_.err = Err(strf("response headers over %zu bytes", stream_.headCap));
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
  }
  // nghttp2 has checked that :status is three digits; 1xx heads come first
  // and the final status overwrites theirs.
  if (name == ":status") stream_.reply.status = parseStatus(value);
  else if (name == "alt-svc" && altSvcOffersH3(value)) stream_.reply.altSvcH3 = true;
  return 0;
}

int http2Session::data(std::int32_t id, const std::uint8_t* p, std::size_t len) {
  if (id != stream_.id || stream_.done) return 0;
  Bytes& body = stream_.reply.body;
  const std::size_t take = std::min(len, stream_.bodyCap - body.size());
  body.insert(body.end(), p, p + take);
  if (take == len) return 0;
  // Over the cap: what we have is the reply; the rest is refused.
  stream_.done = true;
  nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  return 0;
}

void http2Session::frameIn(const nghttp2_frame& f) {
  if (f.hd.type == NGHTTP2_GOAWAY) {
    goaway_ = true;
    goawayCode_ = f.goaway.error_code;
    return;
  }
  if (f.hd.stream_id != stream_.id) return;
  if (f.hd.type == NGHTTP2_RST_STREAM) stream_.resetByPeer = true;
  const bool ends = (f.hd.type == NGHTTP2_HEADERS || f.hd.type == NGHTTP2_DATA) && (f.hd.flags & NGHTTP2_FLAG_END_STREAM);
  if (ends && !stream_.err) stream_.done = true;
}

void http2Session::closed(std::int32_t id, std::uint32_t code) {
  if (id != stream_.id || stream_.done || stream_.err) return;
  if (stream_.resetByPeer)
    stream_.err = withFail(Err(strf("stream reset by the server (error code %u)", code)), FailStep::http,
                           FailKind::reset, nghttp2_http2_strerror(code));
  else if (goaway_)
    stream_.err = withFail(Err(strf("connection closed by the server (GOAWAY, error code %u)", goawayCode_)),
                           FailStep::http, FailKind::closed, "GOAWAY");
  else
    stream_.err = Err(strf("stream closed: %s", nghttp2_http2_strerror(code)));
}

// Everything nghttp2 has queued goes out in one write.
Status http2Session::flush(const Context& ctx) {
  out_.clear();
  for (;;) {
    const std::uint8_t* p = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_.get(), &p);
    if (n < 0) return Err(nghttp2_strerror(static_cast<int>(n)));
    if (n == 0) break;
    out_.insert(out_.end(), p, p + n);
  }
  if (out_.empty()) return {};
  const bool carriesRequest = stream_.headersSent && stream_.reply.sent < 0;
  if (auto st = conn_->write(ctx, out_.data(), out_.size()); !st) return st;
  if (carriesRequest) stream_.reply.sent = conn_->lastSent();
  return {};
}

// One read from the wire through nghttp2, then the answers it asks for
// (SETTINGS and PING acknowledgements, window updates).
Status http2Session::receive(const Context& ctx) {
  std::array<std::uint8_t, kReadChunk> buf;
  auto got = conn_->read(ctx, buf.data(), buf.size());
  if (!got) return got.error();
  if (*got == 0)
    return withFail(Err(goaway_ ? "connection closed by the server (GOAWAY)" : "connection closed by the server"),
                    FailStep::http, FailKind::closed, goaway_ ? "GOAWAY" : "");
  const bool wasDone = stream_.done;
  const ssize_t rv = nghttp2_session_mem_recv(session_.get(), buf.data(), *got);
  if (rv < 0) return Err(nghttp2_strerror(static_cast<int>(rv)));
  if (stream_.done && !wasDone) {
    stream_.reply.arrived = conn_->lastArrival();
    stream_.reply.wait = conn_->lastWait();
  }
  return flush(ctx);
}

Result<httpReply> http2Session::post(const Context& ctx, const httpRequest& req) {
  if (!reusable()) return Err(goaway_ ? "connection closed by the server (GOAWAY)" : "connection unusable");
  stream_ = streamState{};
  stream_.body = req.body;
  stream_.bodyCap = req.bodyCap;
  stream_.headCap = req.headCap;
  auto nv = [](std::string_view k, std::string_view v) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(k.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), k.size(), v.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  const nghttp2_nv headers[] = {
      nv(":method", "POST"),
      nv(":scheme", "https"),
      nv(":authority", req.authority),
      nv(":path", req.path),
      nv("content-type", req.contentType),
      nv("accept", req.contentType),
  };
  nghttp2_data_provider body{};
  body.read_callback = readBody;
  const std::int32_t id = nghttp2_submit_request(session_.get(), nullptr, headers, std::size(headers), &body, nullptr);
  if (id < 0) return Err(nghttp2_strerror(id));
  stream_.id = id;

  Status st = flush(ctx);
  while (st && !stream_.done && !stream_.err) {
    if (!nghttp2_session_want_read(session_.get())) {
      st = Err("connection closed by the server (GOAWAY)");
      break;
    }
    st = receive(ctx);
  }
  if (stream_.err) st = *stream_.err;
  // A reply in hand stands even when the acknowledgements after it failed.
  if (!stream_.done || stream_.reply.sent < 0) {
    broken_ = true;
    if (st) st = Err("request not sent");
    return st.error();
  }
  if (!st) broken_ = true;
  return std::move(stream_.reply);
}

void http2Session::goodbye() {
  if (!session_ || broken_) return;
  const Context quick = Context::background().withTimeout(kGoodbyeBudget);
  if (nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR) == 0) (void)flush(quick);
}

}  // namespace

Result<std::unique_ptr<httpConn>> newHttp2(std::unique_ptr<wireConn> conn) {
  auto s = std::make_unique<http2Session>(std::move(conn));
  if (auto st = s->start(); !st) return st.error();
  return std::unique_ptr<httpConn>(std::move(s));
}

}  // namespace tovarix
