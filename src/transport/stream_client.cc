#include "transport/stream_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "platform/unique_fd.h"
#include "transport/errors.h"
#include "transport/tls_setup.h"
#include "core/deleter.h"

namespace tovarix {
namespace {

using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using Asn1StrPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;

constexpr std::size_t kIdLen = 2;
constexpr int kAttempts = 2;
constexpr std::size_t kSslErrBuf = 256;
// Holds a typical reply with its length prefix in one read.
constexpr std::size_t kTcpReadBuf = 4096;

// Plain TCP reads through a small buffer, so that the length prefix and the
// message of a reply come in with one read.
class tcpConn final : public streamIO {
 public:
  explicit tcpConn(UniqueFd fd) : fd_(std::move(fd)) {}
  Status write(const Context& ctx, const std::uint8_t* data, std::size_t n) override {
    replyDue_ = true;
    return sendAll(ctx, fd_.get(), data, n);
  }
  Result<std::size_t> read(const Context& ctx, std::uint8_t* buf, std::size_t n) override {
    if (pos_ == end_) {
      // Right after a query its reply cannot be there yet: waiting first
      // spares a read that finds nothing.
      if (replyDue_) {
        replyDue_ = false;
        if (auto st = waitFd(ctx, fd_.get(), waitFor::read); !st) return st.error();
      }
      // A long message goes straight to the caller's buffer.
      if (n >= buf_.size()) return recvSome(ctx, fd_.get(), buf, n);
      auto got = recvSome(ctx, fd_.get(), buf_.data(), buf_.size());
      if (!got) return got.error();
      pos_ = 0;
      end_ = *got;
      if (end_ == 0) return std::size_t{0};
    }
    const std::size_t k = std::min(n, end_ - pos_);
    std::memcpy(buf, buf_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  UniqueFd fd_;
  std::array<std::uint8_t, kTcpReadBuf> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool replyDue_ = false;
};

// The text for a failed TLS call: the certificate check's verdict when that
// is what failed, else OpenSSL's queue, else the socket's error.
Error tlsError(SSL* ssl, int code, int sysErr) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return Err(std::string("tls: certificate verify failed: ") + X509_verify_cert_error_string(verify));
  if (unsigned long e = ERR_peek_last_error()) {
    char buf[kSslErrBuf];
    ERR_error_string_n(e, buf, sizeof buf);
    return Err(std::string("tls: ") + buf);
  }
  if (code == SSL_ERROR_SYSCALL && sysErr != 0) return Err(osErrorText(sysErr));
  return Err("tls: unexpected EOF");
}

// Runs one OpenSSL call to completion, waiting on the socket as it asks.
// Returns the call's result (> 0) or 0 for a clean end of stream.
template <typename F>
Result<int> drive(const Context& ctx, SSL* ssl, int fd, F&& call) {
  for (;;) {
    ERR_clear_error();
    int r = call();
    if (r > 0) return r;
    int sysErr = lastOsError();
    int code = SSL_get_error(ssl, r);
    Status st;
    switch (code) {
      case SSL_ERROR_WANT_READ: st = waitFd(ctx, fd, waitFor::read); break;
      case SSL_ERROR_WANT_WRITE: st = waitFd(ctx, fd, waitFor::write); break;
      case SSL_ERROR_ZERO_RETURN: return 0;
      default: return tlsError(ssl, code, sysErr);
    }
    if (!st) return st.error();
  }
}

class tlsConn final : public streamIO {
 public:
  tlsConn(UniqueFd fd, SslPtr ssl) : fd_(std::move(fd)), ssl_(std::move(ssl)) {}
  ~tlsConn() override {
    // Best effort close_notify; never waits.
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
  }
  Status write(const Context& ctx, const std::uint8_t* data, std::size_t n) override {
    std::size_t done = 0;
    auto r = drive(ctx, ssl_.get(), fd_.get(), [&] { return SSL_write_ex(ssl_.get(), data, n, &done); });
    if (!r) return r.error();
    if (*r == 0) return Err("EOF");
    return {};
  }
  Result<std::size_t> read(const Context& ctx, std::uint8_t* buf, std::size_t n) override {
    std::size_t got = 0;
    auto r = drive(ctx, ssl_.get(), fd_.get(), [&] { return SSL_read_ex(ssl_.get(), buf, n, &got); });
    if (!r) return r.error();
    return *r == 0 ? std::size_t{0} : got;
  }

 private:
  UniqueFd fd_;
  SslPtr ssl_;
};

// A TLS connection ready to run its handshake once it has a socket: made
// before the clock starts, since none of this is the network's work.
Result<SslPtr> newTls(const std::string& host) {
  auto tctx = dotContext();
  if (!tctx) return tctx.error();
  SslPtr ssl(SSL_new(*tctx));
  if (!ssl) return Err("tls: cannot create connection");
  // An IP literal is checked against the certificate's IP entries and sent
  // without SNI, which may only carry host names.
  if (Asn1StrPtr ip(a2i_IPADDRESS(host.c_str())); ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set1_host(ssl.get(), host.c_str());
  }
  SSL_set_connect_state(ssl.get());
  return ssl;
}

Status handshake(const Context& ctx, int fd, SSL* ssl) {
  if (SSL_set_fd(ssl, fd) != 1) return Err("tls: cannot create connection");
  auto r = drive(ctx, ssl, fd, [&] { return SSL_do_handshake(ssl); });
  if (!r) return r.error();
  if (*r == 0) return Err("tls: handshake: EOF");
  return {};
}

// Writes the query and reads until the reply with its ID.
Result<Exchanged> roundTrip(const Context& ctx, streamIO& conn, const Bytes& query, const std::string& what) {
  const Nanos start = monoNow();
  if (auto st = writeFramed(ctx, conn, query); !st) return wrapError("write " + what, st.error());
  for (;;) {
    auto reply = readFramed(ctx, conn);
    if (!reply) return wrapError("read " + what, reply.error());
    // Replies to earlier queries on this connection are skipped.
    const bool match = query.size() < kIdLen ||
                       (reply->size() >= kIdLen && (*reply)[0] == query[0] && (*reply)[1] == query[1]);
    if (match) return Exchanged{std::move(*reply), monoNow() - start};
  }
}

}  // namespace

streamClient::~streamClient() = default;

Result<streamClient::dialed> streamClient::dial(const Context& ctx) const {
  std::optional<SslPtr> ssl;
  if (!host_.empty()) {
    auto made = newTls(host_);
    if (!made) return wrapError("dial tls " + addr_, made.error());
    ssl = std::move(*made);
  }
  const Nanos start = monoNow();
  auto fd = sharedDialer().dialTCP(ctx, addr_);
  if (!fd) return fd.error();
  if (!ssl) return dialed{std::make_unique<tcpConn>(std::move(*fd)), monoNow() - start};

  // On failure fd goes out of scope here, closing the TCP connection.
  if (auto st = handshake(ctx, fd->get(), ssl->get()); !st) return wrapError("dial tls " + addr_, st.error());
  const Nanos took = monoNow() - start;
  return dialed{std::make_unique<tlsConn>(std::move(*fd), std::move(*ssl)), took};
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

Result<Nanos> streamClient::connect(const Context& ctx) {
  std::lock_guard lock(mu_);
  conn_.reset();
  auto d = dial(ctx);
  if (!d) return d.error();
  conn_ = std::move(d->conn);
  return d->took;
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
    // Only an idle connection the resolver dropped earns a silent second try.
    const bool retry = reused && attempt + 1 < kAttempts && !ctx.done() && !isTimeout(r.error());
    if (!retry) return r.error();
  }
}

}  // namespace tovarix
