#include "support/doq_server.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "core/context.h"
#include "platform/datagram.h"
#include "support/paths.h"
#include "core/deleter.h"

namespace tovarix::testing {

namespace {

using Buf = std::vector<std::uint8_t>;

constexpr std::size_t kPacketCap = 1500;
constexpr std::size_t kRecvCap = 65536;
constexpr std::uint64_t kStreamWindow = 256 * 1024;
constexpr std::uint64_t kConnWindow = 1024 * 1024;
constexpr std::size_t kCidLen = 18;
constexpr Nanos kTick = 5 * kMillisecond;  // how soon commands from the test are seen
constexpr std::size_t kTxtChunk = 255;
constexpr char kAlpn[] = "doq";
constexpr char kPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

std::uint64_t tsNow() { return static_cast<std::uint64_t>(monoNow()); }

Clock::time_point fromTs(std::uint64_t ts) {
  if (ts >= static_cast<std::uint64_t>(INT64_MAX)) return Clock::time_point::max();
  return Clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(ts)));
}

void putU16(Buf& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// The reply: header with QR and RA, the query's first question, an A record
// for type A questions and TXT records for padding.
std::optional<Buf> answer(const Buf& q, std::size_t pad) {
  if (q.size() < 12) return std::nullopt;
  std::size_t i = 12;
  while (i < q.size() && q[i] != 0) i += q[i] + 1u;
  if (i + 5 > q.size()) return std::nullopt;
  std::size_t qend = i + 5;
  std::uint16_t qtype = static_cast<std::uint16_t>(q[i + 1] << 8 | q[i + 2]);

  std::size_t txts = (pad + kTxtChunk - 1) / kTxtChunk;
  std::size_t count = (qtype == 1 ? 1 : 0) + txts;
  Buf r(q.begin(), q.begin() + 4);
  r[2] = static_cast<std::uint8_t>(0x80 | (q[2] & 0x79));  // QR, opcode, RD
  r[3] = 0x80;                                              // RA, NOERROR
  putU16(r, 1);
  putU16(r, count);
  putU16(r, 0);
  putU16(r, 0);
  r.insert(r.end(), q.begin() + 12, q.begin() + static_cast<std::ptrdiff_t>(qend));
  auto rrHead = [&](std::uint16_t type, std::size_t rdlen) {
    r.insert(r.end(), {0xC0, 0x0C});
    putU16(r, type);
    putU16(r, 1);
    r.insert(r.end(), {0, 0, 0, 60});
    putU16(r, rdlen);
  };
  if (qtype == 1) {
    rrHead(1, 4);
    r.insert(r.end(), {192, 0, 2, 1});
  }
  for (std::size_t left = pad; left > 0;) {
    std::size_t n = std::min(left, kTxtChunk);
    rrHead(16, n + 1);
    r.push_back(static_cast<std::uint8_t>(n));
    r.insert(r.end(), n, 'x');
    left -= n;
  }
  return r;
}

using ConnPtr = std::unique_ptr<ngtcp2_conn, Deleter<ngtcp2_conn_del>>;
using SessionPtr = std::unique_ptr<gnutls_session_int, Deleter<gnutls_deinit>>;
using CredPtr = std::unique_ptr<gnutls_certificate_credentials_st, Deleter<gnutls_certificate_free_credentials>>;

}  // namespace

struct ServerStream {
  Buf recv;
  bool fin = false;
  bool handled = false;
  Buf send;
  std::size_t sent = 0;
  bool finSent = true;  // nothing to send until a reply is queued
  std::optional<Clock::time_point> replyAt;
};

/// One client connection, owned by the server thread.
struct ServerConn {
  DoqServer* srv = nullptr;
  Datagram* sock = nullptr;
  SockAddr peer;
  SessionPtr session;
  ngtcp2_crypto_conn_ref ref{};
  std::map<std::int64_t, ServerStream> streams;
  ConnPtr conn;
  int answered = 0;
  bool dead = false;
  bool closeAfterFlush = false;

  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* r) { return static_cast<ServerConn*>(r->user_data)->conn.get(); }
  static void onRand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  }
  static int onNewCid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
    gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len);
    cid->datalen = len;
    gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }
  static int onHandshake(ngtcp2_conn*, void* self) {
    ++static_cast<ServerConn*>(self)->srv->handshakes_;
    return 0;
  }
  static int onData(ngtcp2_conn* c, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                    std::size_t len, void* self, void*) {
    auto& s = static_cast<ServerConn*>(self)->streams[id];
    s.recv.insert(s.recv.end(), data, data + len);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.fin = true;
    ngtcp2_conn_extend_max_stream_offset(c, id, len);
    ngtcp2_conn_extend_max_offset(c, len);
    return 0;
  }
  static int onClose(ngtcp2_conn* c, std::uint32_t, std::int64_t id, std::uint64_t, void* self, void*) {
    static_cast<ServerConn*>(self)->streams.erase(id);
    // Replace the stream the client used up, so that the limit stays the same.
    if (!ngtcp2_conn_is_local_stream(c, id) && ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(c, 1);
    return 0;
  }

  bool setUp(const ngtcp2_pkt_hd& hd, gnutls_certificate_credentials_t cred, const DoqServer::Options& o) {
    gnutls_session_t raw = nullptr;
    if (gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) < 0) return false;
    session.reset(raw);
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0) return false;
    if (gnutls_priority_set_direct(raw, kPriority, nullptr) < 0) return false;
    if (gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, cred) < 0) return false;
    const std::string& want = o.alpn.empty() ? std::string(kAlpn) : o.alpn;
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(want.data())),
                        static_cast<unsigned>(want.size())};
    if (gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY) < 0) return false;
    ref = {&ServerConn::getConn, this};
    gnutls_session_set_ptr(raw, &ref);

    ngtcp2_callbacks cb{};
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = &ServerConn::onRand;
    cb.get_new_connection_id = &ServerConn::onNewCid;
    cb.handshake_completed = &ServerConn::onHandshake;
    cb.recv_stream_data = &ServerConn::onData;
    cb.stream_close = &ServerConn::onClose;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = tsNow();

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_data = kConnWindow;
    params.initial_max_streams_bidi = o.maxStreams;
    params.max_idle_timeout = static_cast<std::uint64_t>(o.idleTimeout);
    params.original_dcid = hd.dcid;

    ngtcp2_cid scid;
    scid.datalen = kCidLen;
    gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, kCidLen);
    ngtcp2_path path{};
    path.local = {static_cast<ngtcp2_sockaddr*>(const_cast<void*>(sock->local().data())), sock->local().len};
    path.remote = {static_cast<ngtcp2_sockaddr*>(peer.data()), peer.len};
    ngtcp2_conn* c = nullptr;
    if (ngtcp2_conn_server_new(&c, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr, this) != 0)
      return false;
    conn.reset(c);
    ngtcp2_conn_set_tls_native_handle(c, raw);
    return true;
  }

  void read(const std::uint8_t* data, std::size_t len) {
    if (dead) return;
    ngtcp2_path path{};
    path.local = {static_cast<ngtcp2_sockaddr*>(const_cast<void*>(sock->local().data())), sock->local().len};
    path.remote = {static_cast<ngtcp2_sockaddr*>(peer.data()), peer.len};
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn.get(), &path, &pi, data, len, tsNow());
    if (rv == 0) return;
    if (rv == NGTCP2_ERR_DRAINING) {
      ngtcp2_connection_close_error e;
      ngtcp2_conn_get_connection_close_error(conn.get(), &e);
      if (e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        std::lock_guard lock(srv->mu_);
        srv->closes_.push_back(e.error_code);
      }
      dead = true;
      return;
    }
    ngtcp2_connection_close_error e;
    ngtcp2_connection_close_error_default(&e);
    // A failed handshake closes with the TLS alert, as real servers do.
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, ngtcp2_conn_get_tls_alert(conn.get()), nullptr, 0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&e, rv, nullptr, 0);
    sendClose(e);
  }

  void sendClose(const ngtcp2_connection_close_error& e) {
    std::array<std::uint8_t, kPacketCap> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(conn.get(), &ps.path, &pi, buf.data(), buf.size(), &e, tsNow());
    if (n > 0) (void)sock->sendTo(buf.data(), static_cast<std::size_t>(n), peer);
    dead = true;
  }

  void closeApp() {
    ngtcp2_connection_close_error e;
    ngtcp2_connection_close_error_default(&e);
    ngtcp2_connection_close_error_set_application_error(&e, 0, nullptr, 0);
    sendClose(e);
  }

  // Turns finished queries into replies (or resets) once they are due.
  void serve(Clock::time_point now) {
    for (auto& [id, s] : streams) {
      if (!s.handled && s.recv.size() >= 2 && s.fin) {
        s.handled = true;
        std::size_t n = std::size_t{s.recv[0]} << 8 | s.recv[1];
        if (s.recv.size() != n + 2) ++srv->badFrames_;
        Buf q(s.recv.begin() + 2, s.recv.begin() + static_cast<std::ptrdiff_t>(std::min(n + 2, s.recv.size())));
        ++srv->queries_;
        if (q.size() >= 2) {
          std::lock_guard lock(srv->mu_);
          srv->ids_.push_back(static_cast<std::uint16_t>(q[0] << 8 | q[1]));
        }
        if (srv->mute_) continue;
        if (int left = srv->resetLeft_.load(); left > 0 && srv->resetLeft_.compare_exchange_strong(left, left - 1)) {
          ngtcp2_conn_shutdown_stream(conn.get(), id, 2);  // DOQ_INTERNAL_ERROR
          continue;
        }
        auto r = answer(q, srv->opts_.pad);
        if (!r) {
          ngtcp2_conn_shutdown_stream(conn.get(), id, 1);  // DOQ_PROTOCOL_ERROR
          continue;
        }
        putU16(s.send, r->size());
        s.send.insert(s.send.end(), r->begin(), r->end());
        s.finSent = false;
        s.replyAt = now + std::chrono::nanoseconds(srv->delay_.load());
      }
    }
  }

  Clock::time_point nextReply() const {
    auto t = Clock::time_point::max();
    for (auto& [id, s] : streams)
      if (!s.finSent && s.replyAt) t = std::min(t, *s.replyAt);
    return t;
  }

  void flush(Clock::time_point now) {
    if (dead) return;
    std::array<std::uint8_t, kPacketCap> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    auto ts = tsNow();
    std::vector<std::int64_t> skip;
    for (;;) {
      std::int64_t sid = -1;
      ServerStream* s = nullptr;
      for (auto& [id, st] : streams) {
        if (!st.finSent && st.replyAt && *st.replyAt <= now && std::find(skip.begin(), skip.end(), id) == skip.end()) {
          sid = id;
          s = &st;
          break;
        }
      }
      ngtcp2_vec v{};
      std::size_t vcnt = 0;
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
      if (s) {
        v = {s->send.data() + s->sent, s->send.size() - s->sent};
        vcnt = v.len ? 1 : 0;
        flags = NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
      ngtcp2_ssize accepted = -1;
      auto n = ngtcp2_conn_writev_stream(conn.get(), &ps.path, &pi, buf.data(), buf.size(), &accepted, flags, sid, &v,
                                         vcnt, ts);
      if (n < 0) {
        if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                  n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
          if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED) s->finSent = true;
          skip.push_back(sid);
          continue;
        }
        ngtcp2_connection_close_error e;
        ngtcp2_connection_close_error_default(&e);
        ngtcp2_connection_close_error_set_transport_error_liberr(&e, static_cast<int>(n), nullptr, 0);
        sendClose(e);
        return;
      }
      if (s && accepted >= 0) {
        s->sent += static_cast<std::size_t>(accepted);
        if (s->sent == s->send.size()) {
          s->finSent = true;
          ++answered;
          if (srv->closeAfter_ > 0 && answered >= srv->closeAfter_) closeAfterFlush = true;
        }
      }
      if (n == 0) break;
      (void)sock->sendTo(buf.data(), static_cast<std::size_t>(n), peer);
    }
    if (closeAfterFlush) closeApp();
  }

  void expire() {
    if (dead) return;
    auto ts = tsNow();
    if (ts < ngtcp2_conn_get_expiry(conn.get())) return;
    if (int rv = ngtcp2_conn_handle_expiry(conn.get(), ts); rv != 0) {
      if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        dead = true;  // idle close is silent
        return;
      }
      ngtcp2_connection_close_error e;
      ngtcp2_connection_close_error_default(&e);
      ngtcp2_connection_close_error_set_transport_error_liberr(&e, rv, nullptr, 0);
      sendClose(e);
    }
  }
};

struct DoqServer::Impl {
  std::optional<Datagram> sock;
  CredPtr cred;
  Context stop = Context::background().withCancel();
  std::map<std::vector<std::uint8_t>, std::unique_ptr<ServerConn>> conns;  // by peer address bytes
};

DoqServer::DoqServer(Options opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {}

DoqServer::~DoqServer() {
  impl_->stop.cancel();
  if (thread_.joinable()) thread_.join();
}

bool DoqServer::start() {
  auto fail = [&](std::string text) {
    std::lock_guard lock(mu_);
    error_ = std::move(text);
    return false;
  };
  gnutls_certificate_credentials_t raw = nullptr;
  if (gnutls_certificate_allocate_credentials(&raw) < 0) return fail("gnutls credentials");
  impl_->cred.reset(raw);
  if (int rv = gnutls_certificate_set_x509_key_file(raw, serverCertFile().c_str(), serverKeyFile().c_str(),
                                                    GNUTLS_X509_FMT_PEM);
      rv < 0)
    return fail(std::string("server certificate: ") + gnutls_strerror(rv));
  auto sock = Datagram::bindTo(opts_.addr);
  if (!sock) return fail(sock.error().text);
  impl_->sock.emplace(std::move(*sock));
  thread_ = std::thread([this] { loop(); });
  return true;
}

std::string DoqServer::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

void DoqServer::closeAll() { closeAllNow_ = true; }

std::vector<std::uint16_t> DoqServer::queryIds() const {
  std::lock_guard lock(mu_);
  return ids_;
}

std::vector<std::uint64_t> DoqServer::clientCloses() const {
  std::lock_guard lock(mu_);
  return closes_;
}

void DoqServer::loop() {
  auto& im = *impl_;
  std::vector<std::uint8_t> buf(kRecvCap);
  for (;;) {
    auto now = Clock::now();
    auto until = now + std::chrono::nanoseconds(kTick);
    for (auto& [k, c] : im.conns) {
      until = std::min(until, fromTs(ngtcp2_conn_get_expiry(c->conn.get())));
      until = std::min(until, c->nextReply());
    }
    if (im.sock->waitReadable(im.stop, until) == WaitEnd::canceled) return;

    for (;;) {
      SockAddr from;
      auto n = im.sock->recv(buf.data(), buf.size(), &from);
      if (!n || *n == 0) break;
      if (silent_) continue;
      std::vector<std::uint8_t> key(from.bytes.begin(), from.bytes.begin() + from.len);
      auto it = im.conns.find(key);
      if (it == im.conns.end()) {
        ngtcp2_pkt_hd hd;
        if (ngtcp2_accept(&hd, buf.data(), *n) != 0) continue;
        auto c = std::make_unique<ServerConn>();
        c->srv = this;
        c->sock = &*im.sock;
        c->peer = from;
        if (!c->setUp(hd, im.cred.get(), opts_)) continue;
        it = im.conns.emplace(key, std::move(c)).first;
        // A server slow to start its handshake (a busy one): the client's
        // Initial waits, unacknowledged, and its first RTT sample holds it.
        if (opts_.handshakeDelay > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(opts_.handshakeDelay));
      }
      it->second->read(buf.data(), *n);
    }

    bool closeNow = closeAllNow_.exchange(false);
    now = Clock::now();
    for (auto it = im.conns.begin(); it != im.conns.end();) {
      auto& c = *it->second;
      c.expire();
      if (!c.dead) c.serve(now);
      c.flush(now);
      if (closeNow && !c.dead) c.closeApp();
      it = c.dead ? im.conns.erase(it) : std::next(it);
    }
  }
}

// ---- quic-go server ----

std::string GoDoqServer::program() {
#ifdef TOVARIX_DOQ_GO
  if (::access(TOVARIX_DOQ_GO, X_OK) == 0) return TOVARIX_DOQ_GO;
#endif
  return {};
}

bool GoDoqServer::start(const std::string& addr, bool retry) {
  std::string prog = program();
  if (prog.empty()) return false;
  std::string cert = serverCertFile(), key = serverKeyFile();
  std::string a = "-addr=" + addr, c = "-cert=" + cert, k = "-key=" + key, r = "-retry";
  char* argv[] = {prog.data(), a.data(), c.data(), k.data(), retry ? r.data() : nullptr, nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

void GoDoqServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

GoDoqServer::~GoDoqServer() { stop(); }

}  // namespace tovarix::testing
