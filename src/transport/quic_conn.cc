#include "transport/quic_conn.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/text.h"
#include "transport/ngtcp2_compat.h"
#include "transport/quic_errors.h"
#include "transport/quic_tls.h"
#include "transport/tls_setup.h"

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
constexpr std::size_t kCidLen = 18;

std::uint64_t tsNow() { return static_cast<std::uint64_t>(monoNow()); }

Clock::time_point fromTs(std::uint64_t ts) {
  if (ts >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Clock::time_point::max();
  return Clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(ts)));
}

std::string hostOf(const std::string& addr) {
  if (!addr.empty() && addr[0] == '[') return addr.substr(1, addr.find(']') - 1);
  return addr.substr(0, addr.rfind(':'));
}

}  // namespace

// The C callbacks of ngtcp2 and ngtcp2_crypto: static trampolines that
// cast user_data and forward to the connection.
struct QuicConn::callbacks {
  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConn*>(ref->user_data)->conn_.get(); }

  static void onRand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  }

  static int onNewCid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = len;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  static int onStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                          std::size_t len, void* self, void* stream) {
    auto* c = static_cast<QuicConn*>(self);
    if (!c->app_->streamData(static_cast<QuicStream*>(stream), id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0))
      return NGTCP2_ERR_CALLBACK_FAILURE;
    // Flow control is ours to extend; without this the connection stalls once
    // the first windows are used up. The protocol above bounds what it keeps.
    ngtcp2_conn_extend_max_stream_offset(c->conn_.get(), id, len);
    ngtcp2_conn_extend_max_offset(c->conn_.get(), len);
    return 0;
  }

  static int onStreamClose(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t code, void* self,
                           void* stream) {
    auto* c = static_cast<QuicConn*>(self);
    if (auto* s = static_cast<QuicStream*>(stream)) s->closed = true;
    c->app_->streamClosed(id, code);
    c->streams_.erase(id);
    return 0;
  }

  static int onStreamReset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* self,
                           void* stream) {
    auto* s = static_cast<QuicStream*>(stream);
    if (s) s->resetCode = code;
    static_cast<QuicConn*>(self)->app_->streamReset(s, id, code);
    return 0;
  }

  static int onRetry(ngtcp2_conn* conn, const ngtcp2_pkt_hd* hd, void* self) {
    auto* c = static_cast<QuicConn*>(self);
    c->retryAt_ = c->cur_.when();
    c->resentAt_ = -1;
    return ngtcp2_crypto_recv_retry_cb(conn, hd, self);
  }
};

QuicConn::QuicConn() = default;
QuicConn::~QuicConn() = default;

void QuicConn::connFree::operator()(ngtcp2_conn* c) const { ngtcp2_conn_del(c); }

// The arrival stamp is ngtcp2's receive time, so that its RTT samples are the
// wire's; it only moves forward, as ngtcp2 expects.
std::uint64_t QuicConn::packetTs(const Arrival& a) {
  lastTs_ = std::max(lastTs_, static_cast<std::uint64_t>(std::max<Nanos>(0, a.when())));
  return lastTs_;
}

Result<std::shared_ptr<QuicConn>> QuicConn::make(const std::string& addr, const std::string& host,
                                                 const quicProfile& profile, quicApp* app) {
  std::shared_ptr<QuicConn> c(new QuicConn());
  std::lock_guard lock(c->mu_);
  c->profile_ = profile;
  c->label_ = profile.label;
  c->app_ = app;
  c->idle_ = kMaxIdle;
  if (auto st = c->setUp(addr, host); !st) return st.error();
  return c;
}

Result<Handshake> QuicConn::start(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto st = newConn(ctx); !st) return st.error();
  auto what = strf("%s dial %s", label_.c_str(), addr_.c_str());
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
    e.text = strf("%s dial %s: %s", label_.c_str(), addr.c_str(), e.text.c_str());
    return atStep(std::move(e), FailStep::connect);
  }
  sock_.emplace(std::move(*sock));

  auto session = quicTlsSession::make(*tls, profile_.alpn, host.empty() ? hostOf(addr) : host,
                                      {&callbacks::getConn, this});
  if (!session) return session.error();
  tls_ = std::move(*session);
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
  cb.recv_retry = &callbacks::onRetry;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = &callbacks::onRand;
  cb.get_new_connection_id = &callbacks::onNewCid;
  cb.recv_stream_data = &callbacks::onStreamData;
  cb.stream_close = &callbacks::onStreamClose;
  cb.stream_reset = &callbacks::onStreamReset;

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
  params.initial_max_streams_bidi = 0;  // servers never open request streams
  params.initial_max_streams_uni = profile_.peerUniStreams;
  if (profile_.peerUniStreams > 0) params.initial_max_stream_data_uni = kStreamWindow;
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
  if (rv != 0) return Err(strf("%s: %s", label_.c_str(), ngtcp2_strerror(rv)));
  conn_.reset(conn);
  ngtcp2_conn_set_tls_native_handle(conn, tls_->native());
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
  hs.kernel = completedStamped_;
  return hs;
}

// Raw samples, the peer's ACK delay not taken off (as QUIC's min_rtt is
// defined), so the handshake's first sample holds the server's handshake
// work; the queries' ACKs, which ride on their replies, give the lower ones.
Nanos QuicConn::minRtt() {
  std::lock_guard lock(mu_);
  return statMinRtt();
}

Nanos QuicConn::statMinRtt() const {
  if (!conn_) return -1;
  ngtcp2_conn_stat cs{};
  ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
  return cs.min_rtt != UINT64_MAX && cs.min_rtt > 0 ? static_cast<Nanos>(cs.min_rtt) : -1;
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
      e.text = label_ + ": " + e.text;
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
    if (rv == NGTCP2_ERR_CALLBACK_FAILURE && appFail_) {
      sendClose(ng::appClose(appFail_->first));
      dead_ = std::move(appFail_->second);
      return;
    }
    if (rv == NGTCP2_ERR_DRAINING) {
      dead_ = peerCloseError(conn_.get(), label_, stepNow());
      return;
    }
    if (rv == NGTCP2_ERR_CRYPTO) {
      fail(rv, cryptoError(*tls_, conn_.get(), rv));
      return;
    }
    if (rv == NGTCP2_ERR_DROP_CONN) {
      dead_ = quicFailure(label_, stepNow(), rv);
      return;
    }
    fail(rv, quicFailure(label_, stepNow(), rv));
  }
}

FailStep QuicConn::stepNow() const {
  if (conn_ && ngtcp2_conn_get_handshake_completed(conn_.get())) return FailStep::query;
  return heard_ ? FailStep::tls : FailStep::connect;
}

void QuicConn::handleExpiry() {
  auto now = tsNow();
  if (now < ngtcp2_conn_get_expiry(conn_.get())) return;
  int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
  if (rv == 0) return;
  // Both count as time-outs: nothing was heard from the resolver in time.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    dead_ = atStep(Err(label_ + ": connection closed: idle time-out", ErrKind::timeout), stepNow());
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    dead_ = atStep(Err(label_ + ": handshake time-out", ErrKind::timeout), stepNow());
    return;
  }
  fail(rv, quicFailure(label_, stepNow(), rv));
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

QuicStream* QuicConn::nextToSend(const std::set<std::int64_t>& skip) {
  for (auto& [id, s] : streams_)
    if (!s->finSent && (s->fin || s->sent < s->send.size()) && !skip.contains(id)) return s.get();
  return nullptr;
}

void QuicConn::flush() {
  if (dead_) return;
  app_->pending();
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
      if (s->fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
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
      fail(static_cast<int>(n), Err(strf("%s: %s", label_.c_str(), ngtcp2_strerror(static_cast<int>(n)))));
      return;
    }
    if (s && accepted >= 0) {
      s->sent += static_cast<std::size_t>(accepted);
      if (s->sent == s->send.size() && s->fin) s->finSent = true;
    }
    if (n == 0) break;
    const Nanos leaving = monoNow();
    if (firstSent_ < 0) firstSent_ = leaving;
    if (retryAt_ >= 0 && resentAt_ < 0) resentAt_ = leaving;
    if (s && accepted > 0 && s->sentAt < 0) s->sentAt = leaving;
    if (auto st = sock_->send(buf.data(), static_cast<std::size_t>(n)); !st) {
      dead_ = Err(strf("%s: %s", label_.c_str(), st.error().text.c_str()));
      return;
    }
    // The resolver restarts its idle timer on every packet it gets from us.
    lastHeard_ = std::max(lastHeard_, Clock::now());
    ++packets;
  }
  if (paced_) ngtcp2_conn_update_pkt_tx_time(conn_.get(), now);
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
    dead_ = Err(label_ + ": connection closed: idle time-out", ErrKind::timeout);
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
  dead_ = Err(label_ + ": connection closed");
}

Status QuicConn::openStream(const Context& ctx, const std::shared_ptr<QuicStream>& s, bool bidi) {
  if (dead_) return *dead_;
  // Wait for the resolver to allow another stream when its limit is reached.
  for (;;) {
    int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_.get(), &s->id, s.get())
                  : ngtcp2_conn_open_uni_stream(conn_.get(), &s->id, s.get());
    if (rv == 0) break;
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return Err(strf("%s: open stream: %s", label_.c_str(), ngtcp2_strerror(rv)));
    const auto what = label_ + " open stream";
    auto st = drive(ctx, what.c_str(), [&] {
      return (bidi ? ngtcp2_conn_get_streams_bidi_left(conn_.get()) : ngtcp2_conn_get_streams_uni_left(conn_.get())) > 0;
    });
    if (!st) return st.error();
  }
  streams_[s->id] = s;
  return {};
}

QuicStream* QuicConn::stream(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

void QuicConn::stopReading(std::int64_t id, std::uint64_t code) {
  if (dead_) return;
  if (auto* s = stream(id); s && !s->closed) {
    (void)ng::stopReading(conn_.get(), id, code);
    flush();
  }
}

void QuicConn::abandon(std::int64_t id, std::uint64_t code) {
  if (dead_) return;
  if (auto* s = stream(id); s && !s->closed) {
    (void)ng::shutStream(conn_.get(), id, code);
    flush();
  }
}

void QuicConn::abort(std::uint64_t code, Error err) {
  if (dead_) return;
  sendClose(ng::appClose(code));
  dead_ = std::move(err);
}

}  // namespace tovarix
