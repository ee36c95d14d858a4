#include "ref_quic.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/datagram.h"
#include "platform/unique_fd.h"

namespace tovarix {

namespace {

struct RefQuic {
  UniqueFd fd;
  gnutls_session_t session = nullptr;
  ngtcp2_conn* conn = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  sockaddr_storage local{}, remote{};
  socklen_t localLen = sizeof local, remoteLen = 0;
  std::string host;
  std::string alpn;
  Nanos timeout = 0;
  Nanos firstSentReal = -1;  // CLOCK_REALTIME, the kernel stamps' clock
  ~RefQuic() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
  }
};

std::uint64_t tsNow() { return static_cast<std::uint64_t>(monoNow()); }

Nanos realNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

ngtcp2_conn* refGetConn(ngtcp2_crypto_conn_ref* r) { return static_cast<RefQuic*>(r->user_data)->conn; }

void refRand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

int refNewCid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len);
  cid->datalen = len;
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

gnutls_certificate_credentials_t refQuicCred() {
  static gnutls_certificate_credentials_t cred = [] {
    gnutls_certificate_credentials_t c = nullptr;
    gnutls_certificate_allocate_credentials(&c);
    gnutls_certificate_set_x509_trust_file(c, std::getenv("SSL_CERT_FILE"), GNUTLS_X509_FMT_PEM);
    return c;
  }();
  return cred;
}

// Writes what ngtcp2 has to send.
Status refQuicFlush(RefQuic& q) {
  std::uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  for (;;) {
    ngtcp2_ssize n = ngtcp2_conn_write_pkt(q.conn, &ps.path, &pi, buf, 1452, tsNow());
    if (n < 0) return Err(ngtcp2_strerror(static_cast<int>(n)));
    if (n == 0) return {};
    if (q.firstSentReal < 0) q.firstSentReal = realNow();
    ::send(q.fd.get(), buf, static_cast<std::size_t>(n), 0);
  }
}

// One datagram with its kernel arrival stamp (CLOCK_REALTIME; -1 without).
ssize_t recvStamped(int fd, std::uint8_t* buf, std::size_t cap, Nanos& stamp) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  iovec iov{buf, cap};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &m, 0);
  stamp = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); n >= 0 && c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      stamp = static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
    }
  return n;
}

// Until the handshake is complete and the client's Finished is sent, as an
// SSL_connect returns only after sending it.
Result<RefQuicTimes> refQuicHandshake(RefQuic& q) {
  const Nanos start = monoNow();
  RefQuicTimes t;
  std::uint8_t buf[65536];
  for (;;) {
    if (auto st = refQuicFlush(q); !st) return st.error();
    if (ngtcp2_conn_get_handshake_completed(q.conn)) break;
    const std::uint64_t expiry = ngtcp2_conn_get_expiry(q.conn), now = tsNow();
    int waitMs = expiry <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((expiry - now) / 1000000 + 1, 1000));
    pollfd p{q.fd.get(), POLLIN, 0};
    if (::poll(&p, 1, waitMs) > 0) {
      Nanos stamp = -1;
      ssize_t n = recvStamped(q.fd.get(), buf, sizeof buf, stamp);
      if (n < 0) return Err(std::strerror(errno));
      ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&q.local), q.localLen},
                       {reinterpret_cast<ngtcp2_sockaddr*>(&q.remote), q.remoteLen}};
      ngtcp2_pkt_info rpi{};
      if (int rv = ngtcp2_conn_read_pkt(q.conn, &path, &rpi, buf, static_cast<std::size_t>(n), tsNow()); rv != 0)
        return Err(ngtcp2_strerror(rv));
      if (ngtcp2_conn_get_handshake_completed(q.conn) && stamp >= 0) t.kernel = stamp - q.firstSentReal;
    } else if (int rv = ngtcp2_conn_handle_expiry(q.conn, tsNow()); rv != 0) {
      return Err(ngtcp2_strerror(rv));
    }
    if (monoNow() - start > q.timeout) return Err("timeout");
  }
  t.clock = monoNow() - start;
  // Closed as our client closes, so the server is not left retransmitting
  // to it while the next sample runs.
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(q.conn, &ps.path, &pi, buf, 1452, &ccerr, tsNow());
  if (n > 0) ::send(q.fd.get(), buf, static_cast<std::size_t>(n), 0);
  return t;
}

}  // namespace

Result<RefQuicHandshake> refQuic(const std::string& addr, const std::string& host, const char* alpn, Nanos timeout) {
  static gnutls_priority_t prio = [] {
    gnutls_priority_t p = nullptr;
    gnutls_priority_init(&p, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
    return p;
  }();
  auto q = std::make_shared<RefQuic>();
  auto sa = parseSockAddr(addr);
  if (!sa) return sa.error();
  std::memcpy(&q->remote, sa->data(), sa->len);
  q->remoteLen = sa->len;
  q->timeout = timeout;
  q->fd = UniqueFd(::socket(q->remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(q->fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  if (::connect(q->fd.get(), reinterpret_cast<sockaddr*>(&q->remote), q->remoteLen) != 0)
    return Err(std::strerror(errno));
  ::getsockname(q->fd.get(), reinterpret_cast<sockaddr*>(&q->local), &q->localLen);
  q->host = host;
  q->alpn = alpn;
  gnutls_init(&q->session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS);
  ngtcp2_crypto_gnutls_configure_client_session(q->session);
  gnutls_priority_set(q->session, prio);
  q->ref = {&refGetConn, q.get()};
  gnutls_session_set_ptr(q->session, &q->ref);
  gnutls_credentials_set(q->session, GNUTLS_CRD_CERTIFICATE, refQuicCred());
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(q->alpn.data()), static_cast<unsigned>(q->alpn.size())};
  gnutls_alpn_set_protocols(q->session, &proto, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_server_name_set(q->session, GNUTLS_NAME_DNS, q->host.data(), q->host.size());
  gnutls_session_set_verify_cert(q->session, q->host.c_str(), 0);

  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = &refRand;
  cb.get_new_connection_id = &refNewCid;
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = tsNow();
  settings.handshake_timeout = static_cast<std::uint64_t>(timeout);
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 256 * 1024;
  params.initial_max_data = 1024 * 1024;
  params.max_idle_timeout = static_cast<std::uint64_t>(10 * kSecond);
  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = 18;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, 18);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, 18);
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&q->local), q->localLen},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&q->remote), q->remoteLen}};
  if (int rv = ngtcp2_conn_client_new(&q->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                      nullptr, q.get());
      rv != 0)
    return Err(ngtcp2_strerror(rv));
  ngtcp2_conn_set_tls_native_handle(q->conn, q->session);
  return RefQuicHandshake([q]() { return refQuicHandshake(*q); });
}

}  // namespace tovarix
