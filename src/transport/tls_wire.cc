#include "transport/tls_wire.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "platform/net.h"
#include "transport/flight_clock.h"

namespace tovarix {
namespace {

using Asn1StrPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;

constexpr std::size_t kSslErrBuf = 256;
constexpr Nanos kCloseNotifyWait = 50 * kMillisecond;

// OpenSSL reads and writes through this BIO, so that every TLS record that
// crosses the wire passes the socket's clocks. The context of the call in
// progress rides along in the socket.
int bioWrite(BIO* b, const char* data, size_t n, size_t* done) {
  auto* st = static_cast<bioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (auto r = st->sock->send(*st->ctx, reinterpret_cast<const std::uint8_t*>(data), n); !r) {
    st->err = r.error();
    return 0;
  }
  *done = n;
  return 1;
}

int bioRead(BIO* b, char* buf, size_t n, size_t* got) {
  auto* st = static_cast<bioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto r = st->sock->recv(*st->ctx, reinterpret_cast<std::uint8_t*>(buf), n);
  if (!r) {
    st->err = r.error();
    return 0;
  }
  *got = *r;
  if (*r == 0) return 0;  // end of stream
  return 1;
}

long bioCtrl(BIO*, int cmd, long, void*) {
  // OpenSSL flushes after each flight; our writes are unbuffered.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* wireBioMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovarix wire");
    BIO_meth_set_write_ex(meth, bioWrite);
    BIO_meth_set_read_ex(meth, bioRead);
    BIO_meth_set_ctrl(meth, bioCtrl);
    return meth;
  }();
  return m;
}

// OpenSSL's reasons for an alert from the peer are the alert's number
// above this offset.
constexpr int kAlertReasonEnd = SSL_AD_REASON_OFFSET + 256;

// An alert's name as the protocol spells it ("handshake_failure").
std::string alertName(int alert) {
  std::string s = SSL_alert_desc_string_long(alert);
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// The kind of a failed certificate check: a name that does not match is
// told apart from a chain that is not trusted.
FailKind verifyFail(long verify) {
  switch (verify) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH: return FailKind::certName;
    default: return FailKind::certUntrusted;
  }
}

// The text for a failed TLS call: the certificate check's verdict when that
// is what failed, else OpenSSL's queue, else the socket's error. The step is
// left to the caller: a handshake's failures are step tls, a query's not.
Error tlsError(SSL* ssl, const std::optional<Error>& ioErr, const std::string& host) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    const char* why = X509_verify_cert_error_string(verify);
    const FailKind k = verifyFail(verify);
    Error e = Err(std::string("tls: certificate verify failed: ") + why);
    e.fail = k;
    e.detail = k == FailKind::certName ? host : std::string(why);
    return e;
  }
  if (ioErr) return *ioErr;
  if (unsigned long e = ERR_peek_last_error()) {
    char buf[kSslErrBuf];
    ERR_error_string_n(e, buf, sizeof buf);
    Error out = Err(std::string("tls: ") + buf);
    const int reason = ERR_GET_REASON(e);
    if (ERR_GET_LIB(e) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET && reason < kAlertReasonEnd) {
      const int alert = reason - SSL_AD_REASON_OFFSET;
      out.fail = alert == SSL_AD_NO_APPLICATION_PROTOCOL ? FailKind::alpn : FailKind::tlsAlert;
      out.detail = alertName(alert);
    } else {
      out.fail = FailKind::tlsOther;
      if (const char* r = ERR_reason_error_string(e)) out.detail = r;
    }
    return out;
  }
  Error out = Err("tls: unexpected EOF");
  out.fail = FailKind::closed;
  return out;
}

}  // namespace

tlsWire::tlsWire(UniqueFd fd, SslPtr ssl, std::string host)
    : sock_(std::move(fd)), ssl_(std::move(ssl)), host_(std::move(host)) {
  bio_ = BIO_new(wireBioMethod());
  if (bio_) {
    BIO_set_data(bio_, &io_);
    BIO_set_init(bio_, 1);
    SSL_set_bio(ssl_.get(), bio_, bio_);  // the SSL owns the BIO from here
  }
  io_.sock = &sock_;
}

tlsWire::~tlsWire() {
  // Best effort close_notify: a full send buffer gets a moment, no more.
  if (!bio_) return;
  const Context quick = Context::background().withTimeout(kCloseNotifyWait);
  io_.ctx = &quick;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
}

// Runs one OpenSSL call to completion, waiting on the socket as it asks.
// Returns the call's result (> 0) or 0 for a clean end of stream.
template <typename F>
Result<int> tlsWire::call(const Context& ctx, F&& fn) {
  io_.ctx = &ctx;
  for (;;) {
    ERR_clear_error();
    io_.err.reset();
    int r = fn();
    if (r > 0) return r;
    int code = SSL_get_error(ssl_.get(), r);
    Status st;
    switch (code) {
      case SSL_ERROR_WANT_READ: st = waitFd(ctx, sock_.fd(), waitFor::read); break;
      case SSL_ERROR_WANT_WRITE: st = waitFd(ctx, sock_.fd(), waitFor::write); break;
      case SSL_ERROR_ZERO_RETURN: return 0;
      case SSL_ERROR_SYSCALL:
        // Our BIO said end of stream (no error of its own): a clean close
        // for a read, an unexpected one inside a handshake.
        if (!io_.err && ERR_peek_last_error() == 0 && SSL_is_init_finished(ssl_.get())) return 0;
        return tlsError(ssl_.get(), io_.err, host_);
      default: return tlsError(ssl_.get(), io_.err, host_);
    }
    if (!st) return st.error();
  }
}

// The handshake, timed by its flights.
Result<Nanos> tlsWire::handshake(const Context& ctx) {
  flightClock flights;
  sock_.onSend = [&](Nanos t) { flights.sent(t); };
  sock_.onArrival = [&](Nanos t) { flights.arrived(t); };
  auto r = call(ctx, [&] { return SSL_do_handshake(ssl_.get()); });
  sock_.onSend = nullptr;
  sock_.onArrival = nullptr;
  if (!r) return atStep(r.error(), FailStep::tls);
  if (*r == 0) return withFail(Err("tls: handshake: EOF"), FailStep::tls, FailKind::closed);
  return flights.total();
}

Status tlsWire::write(const Context& ctx, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  auto r = call(ctx, [&] { return SSL_write_ex(ssl_.get(), data, n, &done); });
  if (!r) return r.error();
  if (*r == 0) return withFail(Err("EOF"), FailStep::none, FailKind::closed);
  return {};
}

Result<std::size_t> tlsWire::read(const Context& ctx, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  auto r = call(ctx, [&] { return SSL_read_ex(ssl_.get(), buf, n, &got); });
  if (!r) return r.error();
  return *r == 0 ? std::size_t{0} : got;
}

std::string tlsWire::alpn() const {
  const unsigned char* p = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl_.get(), &p, &len);
  return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

// A TLS connection ready to run its handshake once it has a socket.
Result<SslPtr> newTls(const tlsPeer& peer) {
  SslPtr ssl(SSL_new(peer.ctx));
  if (!ssl) return withFail(Err("tls: cannot create connection"), FailStep::tls, FailKind::tlsOther);
  // An IP literal is checked against the certificate's IP entries and sent
  // without SNI, which may only carry host names.
  if (Asn1StrPtr ip(a2i_IPADDRESS(peer.host.c_str())); ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), peer.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), peer.host.c_str());
    SSL_set1_host(ssl.get(), peer.host.c_str());
  }
  SSL_set_connect_state(ssl.get());
  return ssl;
}

}  // namespace tovarix
