#include "transport/doq_client.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "platform/datagram.h"
#include "transport/tls_setup.h"
#include "core/deleter.h"

namespace tovarix {

namespace {

constexpr Nanos kMaxIdle = 120 * kSecond;
constexpr Nanos kKeepAlive = 15 * kSecond;
// Windows the resolver may fill before we grant more; a reply is at most
// 64 KiB, so one stream window always holds a whole reply.
constexpr std::uint64_t kStreamWindow = 256 * 1024;
constexpr std::uint64_t kConnWindow = 1024 * 1024;
constexpr std::size_t kPacketCap = 1500;    // >= ngtcp2's default max UDP payload (1452)
constexpr std::size_t kRecvCap = 65536;     // largest UDP datagram
constexpr std::size_t kReadBurst = 64;      // datagrams read per wake-up before timers run again
constexpr std::size_t kHandshakeBurst = 16; // packets per flush before pacing applies
constexpr std::size_t kFrameCap = 2 + 65535;
constexpr std::size_t kCidLen = 18;
constexpr int kAttempts = 2;
constexpr char kAlpn[] = "doq";

// ngtcp2 0.12 names that change in 1.x live here and nowhere else.
namespace ng {
using CloseError = ngtcp2_connection_close_error;
inline CloseError appClose(std::uint64_t code) {
  CloseError e;
  ngtcp2_connection_close_error_default(&e);
  ngtcp2_connection_close_error_set_application_error(&e, code, nullptr, 0);
  return e;
}
inline CloseError libClose(ngtcp2_conn* c, int liberr) {
  CloseError e;
  ngtcp2_connection_close_error_default(&e);
  if (liberr == NGTCP2_ERR_CRYPTO)
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, ngtcp2_conn_get_tls_alert(c), nullptr, 0);
  else
    ngtcp2_connection_close_error_set_transport_error_liberr(&e, liberr, nullptr, 0);
  return e;
}
inline CloseError peerClose(ngtcp2_conn* c) {
  CloseError e;
  ngtcp2_conn_get_connection_close_error(c, &e);
  return e;
}
inline bool isAppClose(const CloseError& e) { return e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION; }
inline int stopReading(ngtcp2_conn* c, std::int64_t id, std::uint64_t code) {
  return ngtcp2_conn_shutdown_stream_read(c, id, code);
}
}  // namespace ng

using ConnPtr = std::unique_ptr<ngtcp2_conn, Deleter<ngtcp2_conn_del>>;
using SessionPtr = std::unique_ptr<gnutls_session_int, Deleter<gnutls_deinit>>;

std::uint64_t tsNow() { return static_cast<std::uint64_t>(monoNow()); }

Clock::time_point fromTs(std::uint64_t ts) {
  if (ts >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Clock::time_point::max();
  return Clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(ts)));
}

// An IP literal must not be sent as SNI; it is still checked against the
// certificate's IP addresses.
bool isIPLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::string hostOf(const std::string& addr) {
  if (!addr.empty() && addr[0] == '[') return addr.substr(1, addr.find(']') - 1);
  return addr.substr(0, addr.rfind(':'));
}

Error tlsError(const char* what, int rv) { return Err(strf("tls: %s: %s", what, gnutls_strerror(rv))); }

/// One DoQ stream. Owned by the connection until ngtcp2 reports it closed,
/// because retransmissions read from `send`.
struct QuicStream {
  std::int64_t id = -1;
  Bytes send;
  std::size_t sent = 0;
  bool finSent = false;
  Bytes recv;
  bool finRecv = false;
  bool closed = false;
  Nanos sentAt = -1;   // just before the first packet carrying the query left
  Nanos doneAt = -1;   // arrival of the packet that completed the reply
  Nanos doneWait = -1; // how long that packet waited to be read; -1 unstamped
  std::optional<std::uint64_t> resetCode;

  bool replyComplete() const {
    if (recv.size() < 2) return false;
    std::size_t n = (std::size_t{recv[0]} << 8) | recv[1];
    return recv.size() >= 2 + n;
  }
  bool ended() const { return finRecv || closed || resetCode.has_value(); }
};

/// One QUIC connection, driven from the calling thread inside each operation.
class QuicConn {
 public:
  ~QuicConn() = default;

  /// A connection to addr with its socket and TLS session made, not yet
  /// started: everything local a handshake needs, done before its clock.
  static Result<std::shared_ptr<QuicConn>> make(const std::string& addr, const std::string& host);
  /// Runs the handshake of a connection from make under ctx; returns its
  /// time by step.
  Result<Handshake> start(const Context& ctx);
  /// One query on a fresh bidirectional stream: the reply and its round trip.
  Result<Exchanged> once(const Context& ctx, const Bytes& query);
  /// Processes what arrived and due timers; false once the connection is gone.
  bool live();
  /// Closes with an application error code and an empty reason.
  void close(std::uint64_t code);

 private:
  QuicConn() = default;
  Status setUp(const std::string& addr, const std::string& host);
  Status newConn(const Context& ctx);
  Status drive(const Context& ctx, const char* what, const std::function<bool()>& done);
  void readAll();
  void flush();
  void handleExpiry();
  void fail(int liberr, Error err);
  void sendClose(const ng::CloseError& ccerr);
  Error peerCloseError();
  Error cryptoError(int liberr);
  // Where a failure now happens: connect until the server sent anything,
  // tls until the handshake is done, query after.
  FailStep stepNow() const;
  // A QUIC failure of ngtcp2's at the present step.
  Error quicFailure(int liberr) const;
  QuicStream* nextToSend(const std::set<std::int64_t>& skip);
  void startKeepAlive();
  Handshake handshakeTimes();

  // C callbacks: static trampolines forwarding to members.
  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref);
  static void onRand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*);
  static int onNewCid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*);
  static int onStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                          std::size_t len, void* self, void* stream);
  static int onStreamClose(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* self,
                           void* stream);
  static int onStreamReset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* self,
                           void* stream);
  static int onRetry(ngtcp2_conn* conn, const ngtcp2_pkt_hd* hd, void* self);
  std::uint64_t packetTs(const Arrival& a);
  void streamData(std::int64_t id, QuicStream* s, std::uint32_t flags, const std::uint8_t* data, std::size_t len);

  std::mutex mu_;  // serialises everything that drives the connection
  std::optional<Datagram> sock_;
  std::string addr_;
  std::string name_;  // the name certificates are checked against
  SessionPtr session_;
  std::map<std::int64_t, std::shared_ptr<QuicStream>> streams_;
  ngtcp2_crypto_conn_ref ref_{};
  ConnPtr conn_;
  std::optional<Error> dead_;  // set once the connection can carry nothing more
  Nanos idle_ = kMaxIdle;      // the negotiated idle time-out
  Clock::time_point lastHeard_ = Clock::now();  // last packet either way
  bool paced_ = false;
  bool heard_ = false;  // any datagram from the server yet
  // The wire's side of the handshake and of each reply.
  Arrival cur_;               // the datagram being processed
  std::uint64_t lastTs_ = 0;  // ngtcp2's clock never runs backwards
  Nanos firstSent_ = -1;      // the first Initial
  Nanos retryAt_ = -1;        // a Retry's arrival
  Nanos resentAt_ = -1;       // the first packet after the Retry
  Nanos completedAt_ = -1;    // the datagram that completed the handshake
  bool completedStamped_ = false;
};

ngtcp2_conn* QuicConn::getConn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConn*>(ref->user_data)->conn_.get(); }

void QuicConn::onRand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

int QuicConn::onNewCid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = len;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int QuicConn::onStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                           std::size_t len, void* self, void* stream) {
  static_cast<QuicConn*>(self)->streamData(id, static_cast<QuicStream*>(stream), flags, data, len);
  return 0;
}

void QuicConn::streamData(std::int64_t id, QuicStream* s, std::uint32_t flags, const std::uint8_t* data,
                          std::size_t len) {
  if (s) {
    // Anything past one full frame is dropped rather than buffered.
    std::size_t room = kFrameCap - std::min(kFrameCap, s->recv.size());
    s->recv.insert(s->recv.end(), data, data + std::min(room, len));
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->finRecv = true;
    if (s->doneAt < 0 && s->replyComplete()) {
      s->doneAt = cur_.when();
      s->doneWait = cur_.waited();
    }
  }
  // Flow control is ours to extend; without this the connection stalls once
  // the first windows are used up.
  ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, len);
  ngtcp2_conn_extend_max_offset(conn_.get(), len);
}

int QuicConn::onStreamClose(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* self, void* stream) {
  if (auto* s = static_cast<QuicStream*>(stream)) s->closed = true;
  static_cast<QuicConn*>(self)->streams_.erase(id);
  return 0;
}

int QuicConn::onStreamReset(ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t code, void*, void* stream) {
  if (auto* s = static_cast<QuicStream*>(stream)) s->resetCode = code;
  return 0;
}

int QuicConn::onRetry(ngtcp2_conn* conn, const ngtcp2_pkt_hd* hd, void* self) {
  auto* c = static_cast<QuicConn*>(self);
  c->retryAt_ = c->cur_.when();
  c->resentAt_ = -1;
  return ngtcp2_crypto_recv_retry_cb(conn, hd, self);
}

// The arrival stamp is ngtcp2's receive time, so that its RTT samples are the
// wire's; it only moves forward, as ngtcp2 expects.
std::uint64_t QuicConn::packetTs(const Arrival& a) {
  lastTs_ = std::max(lastTs_, static_cast<std::uint64_t>(std::max<Nanos>(0, a.when())));
  return lastTs_;
}

Result<std::shared_ptr<QuicConn>> QuicConn::make(const std::string& addr, const std::string& host) {
  std::shared_ptr<QuicConn> c(new QuicConn());
  std::lock_guard lock(c->mu_);
  if (auto st = c->setUp(addr, host); !st) return st.error();
  return c;
}

Result<Handshake> QuicConn::start(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto st = newConn(ctx); !st) return st.error();
  auto what = strf("doq dial %s", addr_.c_str());
  auto st = drive(ctx, what.c_str(), [&] { return ngtcp2_conn_get_handshake_completed(conn_.get()) != 0; });
  if (!st) {
    // Tell the server we are gone unless it already knows.
    if (!dead_) sendClose(ng::appClose(0));
    return st.error();
  }
  startKeepAlive();
  paced_ = true;  // pacing only now: during the handshake it delays the first query
  return handshakeTimes();
}

Status QuicConn::setUp(const std::string& addr, const std::string& host) {
  auto tls = quicTlsSetup();
  if (!tls) return tls.error();
  addr_ = addr;
  auto sock = Datagram::connectTo(addr);
  if (!sock) {
    Error e = sock.error();
    e.text = strf("doq dial %s: %s", addr.c_str(), e.text.c_str());
    return atStep(std::move(e), FailStep::connect);
  }
  sock_.emplace(std::move(*sock));

  gnutls_session_t raw = nullptr;
  // No tickets: every connection makes a full handshake; early data stays off.
  if (int rv = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS); rv < 0)
    return tlsError("init", rv);
  session_.reset(raw);
  if (int rv = ngtcp2_crypto_gnutls_configure_client_session(raw); rv != 0) return Err("tls: QUIC session set-up failed");
  if (int rv = gnutls_priority_set(raw, tls->priority); rv < 0) return tlsError("priority", rv);
  ref_ = {&QuicConn::getConn, this};
  gnutls_session_set_ptr(raw, &ref_);
  if (int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, tls->cred); rv < 0) return tlsError("credentials", rv);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn)), sizeof kAlpn - 1};
  if (int rv = gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY); rv < 0) return tlsError("alpn", rv);
  name_ = host.empty() ? hostOf(addr) : host;
  if (!isIPLiteral(name_)) {
    if (int rv = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, name_.data(), name_.size()); rv < 0)
      return tlsError("server name", rv);
  }
  // GnuTLS keeps this pointer, not a copy: name_ lives as long as the session.
  gnutls_session_set_verify_cert(raw, name_.c_str(), 0);
  return {};
}

// The QUIC state itself is made just before the handshake: its clock
// (initial_ts) and handshake time-out start there.
Status QuicConn::newConn(const Context& ctx) {
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = &QuicConn::onRetry;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = &QuicConn::onRand;
  cb.get_new_connection_id = &QuicConn::onNewCid;
  cb.recv_stream_data = &QuicConn::onStreamData;
  cb.stream_close = &QuicConn::onStreamClose;
  cb.stream_reset = &QuicConn::onStreamReset;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = tsNow();
  lastTs_ = settings.initial_ts;
  if (ctx.hasDeadline()) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.deadline() - Clock::now()).count();
    settings.handshake_timeout = static_cast<std::uint64_t>(std::max<std::int64_t>(left, 1));
  } else {
    settings.handshake_timeout = std::numeric_limits<std::uint64_t>::max();
  }

  // Transport parameters default to zero, which would let nothing flow.
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_data = kConnWindow;
  params.initial_max_streams_bidi = 0;  // DoQ servers never open streams
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = static_cast<std::uint64_t>(kMaxIdle);

  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = kCidLen;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, kCidLen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, kCidLen);

  ngtcp2_path path{};
  path.local = {static_cast<ngtcp2_sockaddr*>(const_cast<void*>(sock_->local().data())), sock_->local().len};
  path.remote = {static_cast<ngtcp2_sockaddr*>(const_cast<void*>(sock_->remote().data())), sock_->remote().len};

  ngtcp2_conn* conn = nullptr;
  int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                  this);
  if (rv != 0) return Err(strf("doq: %s", ngtcp2_strerror(rv)));
  conn_.reset(conn);
  ngtcp2_conn_set_tls_native_handle(conn, session_.get());
  return {};
}

// Initial out to the flight that completed the handshake in, less the time
// between a Retry's arrival and our next Initial (local work).
Handshake QuicConn::handshakeTimes() {
  Handshake hs;
  const Nanos begin = retryAt_ >= 0 && resentAt_ >= 0 ? resentAt_ : firstSent_;
  if (retryAt_ >= 0 && firstSent_ >= 0) hs.retry = std::max<Nanos>(0, retryAt_ - firstSent_);
  hs.quic = completedAt_ >= 0 && begin >= 0 ? std::max<Nanos>(0, completedAt_ - begin) : 0;
  hs.total = hs.quic + std::max<Nanos>(0, hs.retry);
  ngtcp2_conn_stat cs{};
  ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
  if (cs.min_rtt != UINT64_MAX && cs.min_rtt > 0) hs.rtt = static_cast<Nanos>(cs.min_rtt);
  hs.kernel = completedStamped_;
  return hs;
}

void QuicConn::startKeepAlive() {
  // Keep-alive must come before either side's idle time-out ends the
  // connection, so it never exceeds half the negotiated idle time-out.
  idle_ = kMaxIdle;
  if (auto* peer = ngtcp2_conn_get_remote_transport_params(conn_.get()); peer && peer->max_idle_timeout > 0)
    idle_ = std::min<Nanos>(idle_, static_cast<Nanos>(peer->max_idle_timeout));
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), static_cast<std::uint64_t>(std::min(kKeepAlive, idle_ / 2)));
}

// The event loop: flush writes, stop when done, arm one timer at the earlier
// of ngtcp2's expiry and the deadline, wait on the socket and the cancel
// signal, read, handle expiry.
Status QuicConn::drive(const Context& ctx, const char* what, const std::function<bool()>& done) {
  for (;;) {
    flush();
    // A reply read just before the server closed the connection still counts.
    if (done()) return {};
    if (dead_) return atStep(*dead_, stepNow());
    if (ctx.cancelled()) return Err(strf("%s: canceled", what), ErrKind::canceled);
    if (Clock::now() >= ctx.deadline()) return atStep(Err(strf("%s: i/o timeout", what), ErrKind::timeout), stepNow());
    auto until = std::min(fromTs(ngtcp2_conn_get_expiry(conn_.get())), ctx.deadline());
    switch (sock_->waitReadable(ctx, until)) {
      case WaitEnd::canceled:
        return Err(strf("%s: canceled", what), ErrKind::canceled);
      case WaitEnd::readable:
        readAll();
        break;
      case WaitEnd::elapsed:
        break;
    }
    if (!dead_) handleExpiry();
  }
}

void QuicConn::readAll() {
  std::array<std::uint8_t, kRecvCap> buf;
  ngtcp2_path path{};
  path.local = {static_cast<ngtcp2_sockaddr*>(const_cast<void*>(sock_->local().data())), sock_->local().len};
  path.remote = {static_cast<ngtcp2_sockaddr*>(const_cast<void*>(sock_->remote().data())), sock_->remote().len};
  for (std::size_t i = 0; i < kReadBurst && !dead_; ++i) {
    auto n = sock_->recv(buf.data(), buf.size(), nullptr, &cur_);
    if (!n) {
      Error e = n.error();
      e.text = "doq: " + e.text;
      dead_ = atStep(std::move(e), stepNow());
      return;
    }
    if (*n == 0) return;
    heard_ = true;
    ngtcp2_pkt_info pi{};
    const bool wasDone = ngtcp2_conn_get_handshake_completed(conn_.get()) != 0;
    int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &pi, buf.data(), *n, packetTs(cur_));
    if (!wasDone && ngtcp2_conn_get_handshake_completed(conn_.get())) {
      completedAt_ = cur_.when();
      completedStamped_ = cur_.at >= 0;
    }
    if (rv == 0) {
      lastHeard_ = std::max(lastHeard_, Clock::now());
      continue;
    }
    if (rv == NGTCP2_ERR_DRAINING) {
      dead_ = peerCloseError();
      return;
    }
    if (rv == NGTCP2_ERR_CRYPTO) {
      fail(rv, cryptoError(rv));
      return;
    }
    if (rv == NGTCP2_ERR_DROP_CONN) {
      dead_ = quicFailure(rv);
      return;
    }
    fail(rv, quicFailure(rv));
  }
}

FailStep QuicConn::stepNow() const {
  if (conn_ && ngtcp2_conn_get_handshake_completed(conn_.get())) return FailStep::query;
  return heard_ ? FailStep::tls : FailStep::connect;
}

Error QuicConn::quicFailure(int liberr) const {
  return withFail(Err(strf("doq: %s", ngtcp2_strerror(liberr))), stepNow(), FailKind::quicError, ngtcp2_strerror(liberr));
}

void QuicConn::handleExpiry() {
  auto now = tsNow();
  if (now < ngtcp2_conn_get_expiry(conn_.get())) return;
  int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
  if (rv == 0) return;
  // Both count as time-outs: nothing was heard from the resolver in time.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    dead_ = atStep(Err("doq: connection closed: idle time-out", ErrKind::timeout), stepNow());
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    dead_ = atStep(Err("doq: handshake time-out", ErrKind::timeout), stepNow());
    return;
  }
  fail(rv, quicFailure(rv));
}

void QuicConn::fail(int liberr, Error err) {
  sendClose(ng::libClose(conn_.get(), liberr));
  dead_ = std::move(err);
}

void QuicConn::sendClose(const ng::CloseError& ccerr) {
  std::array<std::uint8_t, kPacketCap> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &pi, buf.data(), buf.size(), &ccerr, tsNow());
  // Best effort: the connection is over whether or not this datagram leaves.
  if (n > 0) (void)sock_->send(buf.data(), static_cast<std::size_t>(n));
}

// An alert's name as the protocol spells it ("handshake_failure"), the
// same words the TLS clients over TCP report: GnuTLS names it
// "GNUTLS_A_HANDSHAKE_FAILURE".
std::string alertId(const char* name, unsigned alert) {
  if (!name) return strf("alert %u", alert);
  std::string_view n = name;
  constexpr std::string_view kPrefix = "GNUTLS_A_";
  if (n.substr(0, kPrefix.size()) == kPrefix) n.remove_prefix(kPrefix.size());
  std::string out(n);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Error QuicConn::peerCloseError() {
  auto e = ng::peerClose(conn_.get());
  std::string reason(reinterpret_cast<const char*>(e.reason), e.reasonlen);
  if (!reason.empty()) reason = ": " + reason;
  const auto code = static_cast<unsigned long long>(e.error_code);
  if (ng::isAppClose(e))
    return withFail(Err(strf("doq: connection closed by the server (application error %llu%s)", code, reason.c_str())),
                    stepNow(), FailKind::quicError, strf("application error %llu%s", code, reason.c_str()));
  if ((e.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
    auto alert = static_cast<gnutls_alert_description_t>(e.error_code & 0xff);
    const char* name = gnutls_alert_get_strname(alert);
    const std::string alertName = alertId(name, alert);
    // An alert refuses the handshake; no_application_protocol says the
    // server speaks no DoQ there.
    const FailKind k = alert == GNUTLS_A_NO_APPLICATION_PROTOCOL ? FailKind::alpn : FailKind::tlsAlert;
    return withFail(Err(strf("tls: handshake refused by the server: alert %u (%s)%s", static_cast<unsigned>(alert),
                             name ? name : "unknown", reason.c_str())),
                    FailStep::tls, k, alertName);
  }
  return withFail(Err(strf("doq: connection closed by the server (transport error 0x%llx%s)", code, reason.c_str())),
                  stepNow(), FailKind::quicError, strf("transport error 0x%llx%s", code, reason.c_str()));
}

Error QuicConn::cryptoError(int liberr) {
  unsigned status = gnutls_session_get_verify_cert_status(session_.get());
  if (status != 0) {
    gnutls_datum_t out{};
    std::string text = "certificate rejected";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
      text.assign(reinterpret_cast<const char*>(out.data), out.size);
      gnutls_free(out.data);
    }
    const std::string why(trimSpace(text));
    const bool name = (status & GNUTLS_CERT_UNEXPECTED_OWNER) != 0;
    return withFail(Err(strf("tls: certificate verification failed: %s", why.c_str())), FailStep::tls,
                    name ? FailKind::certName : FailKind::certUntrusted, name ? name_ : why);
  }
  if (int tlsErr = ngtcp2_conn_get_tls_error(conn_.get()); tlsErr < 0) {
    const FailKind k = tlsErr == GNUTLS_E_NO_APPLICATION_PROTOCOL ? FailKind::alpn : FailKind::tlsOther;
    return withFail(Err(strf("tls: handshake failed: %s", gnutls_strerror(tlsErr))), FailStep::tls, k,
                    gnutls_strerror(tlsErr));
  }
  return withFail(Err(strf("tls: handshake failed: %s", ngtcp2_strerror(liberr))), FailStep::tls, FailKind::tlsOther,
                  ngtcp2_strerror(liberr));
}

QuicStream* QuicConn::nextToSend(const std::set<std::int64_t>& skip) {
  for (auto& [id, s] : streams_)
    if (!s->finSent && !skip.contains(id)) return s.get();
  return nullptr;
}

void QuicConn::flush() {
  if (dead_) return;
  std::array<std::uint8_t, kPacketCap> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto now = tsNow();
  lastTs_ = std::max(lastTs_, now);
  now = lastTs_;
  std::size_t budget = kHandshakeBurst;
  if (paced_) {
    auto mtu = std::max<std::size_t>(1, ngtcp2_conn_get_max_tx_udp_payload_size(conn_.get()));
    budget = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_.get()) / mtu);
  }
  std::set<std::int64_t> blocked;
  for (std::size_t packets = 0; packets < budget;) {
    QuicStream* s = nextToSend(blocked);
    ngtcp2_vec v{};
    std::size_t vcnt = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    std::int64_t sid = -1;
    if (s) {
      sid = s->id;
      v.base = s->send.data() + s->sent;
      v.len = s->send.size() - s->sent;
      vcnt = v.len ? 1 : 0;
      flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    auto n = ngtcp2_conn_writev_stream(conn_.get(), &ps.path, &pi, buf.data(), buf.size(), &accepted, flags, sid, &v,
                                       vcnt, now);
    if (n < 0) {
      if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED) s->finSent = true;  // nothing more can go out on it
        blocked.insert(sid);
        continue;
      }
      fail(static_cast<int>(n), Err(strf("doq: %s", ngtcp2_strerror(static_cast<int>(n)))));
      return;
    }
    if (s && accepted >= 0) {
      s->sent += static_cast<std::size_t>(accepted);
      if (s->sent == s->send.size()) s->finSent = true;
    }
    if (n == 0) break;
    const Nanos leaving = monoNow();
    if (firstSent_ < 0) firstSent_ = leaving;
    if (retryAt_ >= 0 && resentAt_ < 0) resentAt_ = leaving;
    if (s && accepted > 0 && s->sentAt < 0) s->sentAt = leaving;
    if (auto st = sock_->send(buf.data(), static_cast<std::size_t>(n)); !st) {
      dead_ = Err(strf("doq: %s", st.error().text.c_str()));
      return;
    }
    // The resolver restarts its idle timer on every packet it gets from us.
    lastHeard_ = std::max(lastHeard_, Clock::now());
    ++packets;
  }
  if (paced_) ngtcp2_conn_update_pkt_tx_time(conn_.get(), now);
}

Result<Exchanged> QuicConn::once(const Context& ctx, const Bytes& query) {
  std::lock_guard lock(mu_);
  Nanos start = monoNow();
  if (query.size() > kFrameCap - 2) return Err("doq: query too long");
  if (dead_) return *dead_;

  // Wait for the resolver to allow another stream when its limit is reached.
  auto stream = std::make_shared<QuicStream>();
  for (;;) {
    int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &stream->id, stream.get());
    if (rv == 0) break;
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return Err(strf("doq: open stream: %s", ngtcp2_strerror(rv)));
    auto st = drive(ctx, "doq open stream", [&] { return ngtcp2_conn_get_streams_bidi_left(conn_.get()) > 0; });
    if (!st) return st.error();
  }
  // Length prefix and query go out together, with FIN after them.
  stream->send.reserve(query.size() + 2);
  stream->send.push_back(static_cast<std::uint8_t>(query.size() >> 8));
  stream->send.push_back(static_cast<std::uint8_t>(query.size()));
  stream->send.insert(stream->send.end(), query.begin(), query.end());
  streams_[stream->id] = stream;

  auto st = drive(ctx, "doq exchange", [&] { return stream->replyComplete() || stream->ended(); });
  if (st && stream->replyComplete()) {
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
  if (!dead_ && !stream->closed) {
    (void)ng::stopReading(conn_.get(), stream->id, 0);
    flush();
  }
  return err;
}

bool QuicConn::live() {
  std::lock_guard lock(mu_);
  if (dead_) return false;
  // Nothing drives the connection between calls. After the idle time-out
  // with nothing exchanged, the resolver has dropped it: decide that before
  // reading, because packets that waited in the socket (the resolver's
  // retransmissions) would look fresh, and ngtcp2 0.12 turns a long-expired
  // timer into a keep-alive rather than an idle close.
  if (Clock::now() >= lastHeard_ + std::chrono::nanoseconds(idle_)) {
    dead_ = Err("doq: connection closed: idle time-out", ErrKind::timeout);
    return false;
  }
  // Catch up on what arrived: a close from the resolver shows here.
  readAll();
  if (!dead_) handleExpiry();
  flush();
  return !dead_;
}

void QuicConn::close(std::uint64_t code) {
  std::lock_guard lock(mu_);
  if (dead_) return;
  sendClose(ng::appClose(code));
  dead_ = Err("doq: connection closed");
}

class doqClient final : public client {
 public:
  doqClient(std::string addr, std::string host) : addr_(std::move(addr)), host_(std::move(host)) {}
  ~doqClient() override { close(); }

  void close() override {
    std::shared_ptr<QuicConn> old;
    {
      std::lock_guard lock(mu_);
      old = std::move(conn_);
    }
    if (old) old->close(0);
  }

  Status prepare() override {
    std::lock_guard lock(spareMu_);
    if (spare_) return {};
    auto c = QuicConn::make(addr_, host_);
    if (!c) return c.error();
    spare_ = std::move(*c);
    return {};
  }

  Result<Handshake> connect(const Context& ctx) override {
    std::lock_guard lock(mu_);
    if (conn_) {
      conn_->close(0);
      conn_.reset();
    }
    auto d = dial(ctx);
    if (!d) return d.error();
    conn_ = std::move(d->first);
    return d->second;
  }

  Result<Exchanged> exchange(const Context& ctx, const Bytes& query) override {
    std::shared_ptr<QuicConn> conn;
    {
      std::lock_guard lock(mu_);
      conn = conn_;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      bool reused = conn && conn->live();
      if (!reused) {
        auto d = dial(ctx);
        if (!d) return d.error();
        conn = d->first;
        std::shared_ptr<QuicConn> old;
        {
          std::lock_guard lock(mu_);
          old = std::exchange(conn_, conn);
        }
        if (old) old->close(0);
      }
      auto r = conn->once(ctx, query);
      if (r) return r;
      // Retry once only when a connection that looked open failed for a
      // reason other than a time-out: typically the resolver dropped it.
      if (!reused || attempt + 1 == kAttempts || ctx.done() || r.error().kind == ErrKind::timeout) return r;
      conn.reset();
    }
    return Err("doq: no attempt made");  // not reached
  }

 private:
  Result<std::pair<std::shared_ptr<QuicConn>, Handshake>> dial(const Context& ctx) {
    std::shared_ptr<QuicConn> c;
    {
      std::lock_guard lock(spareMu_);
      c = std::move(spare_);
    }
    if (!c) {
      auto made = QuicConn::make(addr_, host_);
      if (!made) return made.error();
      c = std::move(*made);
    }
    auto took = c->start(ctx);
    if (!took) return took.error();
    return std::pair{c, *took};
  }

  const std::string addr_;
  const std::string host_;
  std::mutex mu_;  // guards conn_ only while it is read or replaced
  std::shared_ptr<QuicConn> conn_;
  std::mutex spareMu_;
  std::shared_ptr<QuicConn> spare_;  // made ahead by prepare, taken by the next dial
};

}  // namespace

std::unique_ptr<client> newDoQ(const std::string& addr, const std::string& host) {
  return std::make_unique<doqClient>(addr, host);
}

}  // namespace tovarix
