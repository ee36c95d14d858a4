#include "support/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace tovarix::testing {

struct DnsServer::conn {
  int fd = -1;
  SSL* ssl = nullptr;
  int number = 0;
  bool closed = false;  // guarded by the server's mu_
};

namespace {

constexpr int kBacklog = 64;
constexpr std::size_t kDatagramMax = 65535;
constexpr unsigned char kDot[] = {'d', 'o', 't'};

sockaddr_storage makeAddr(const std::string& ip, std::uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else {
    inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  }
  return ss;
}

// A bound socket and its port; -1 on failure (reported to the test).
int listenOn(const std::string& ip, std::uint16_t port, int type, std::uint16_t& got) {
  socklen_t len = 0;
  sockaddr_storage ss = makeAddr(ip, port, len);
  int fd = ::socket(ss.ss_family, type | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (type == SOCK_STREAM && ::listen(fd, kBacklog) != 0)) {
    ADD_FAILURE() << "test server cannot listen on " << ip << ":" << port << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  got = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return fd;
}

int selectDot(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen, void*) {
  for (unsigned i = 0; i < inlen; i += 1 + in[i]) {
    if (in[i] == sizeof kDot && i + 1 + in[i] <= inlen && std::memcmp(in + i + 1, kDot, sizeof kDot) == 0) {
      *out = in + i + 1;
      *outlen = in[i];
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// Blocking stream I/O over a plain socket or TLS; false when the peer or the
// server closed it.
bool readAll(int fd, SSL* ssl, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    long r = ssl ? SSL_read(ssl, buf + got, static_cast<int>(n - got)) : ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool writeAll(int fd, SSL* ssl, const Bytes& b) {
  if (ssl) return SSL_write(ssl, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
  return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

Bytes framed(const Bytes& m) {
  Bytes out{static_cast<std::uint8_t>(m.size() >> 8), static_cast<std::uint8_t>(m.size())};
  out.insert(out.end(), m.begin(), m.end());
  return out;
}

}  // namespace

DnsServer::DnsServer(serverOpts opts, handlerFn h) : opts_(std::move(opts)), handler_(std::move(h)) {
  // A client that hangs up must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (opts_.udp) udpFd_ = listenOn(opts_.ip, opts_.port, SOCK_DGRAM, udpPort_);
  if (opts_.tcp) tcpFd_ = listenOn(opts_.ip, opts_.port, SOCK_STREAM, tcpPort_);
  if (opts_.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, serverCertFile().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, serverKeyFile().c_str(), SSL_FILETYPE_PEM) != 1)
      ADD_FAILURE() << "test server cannot load " << serverCertFile();
    SSL_CTX_set_alpn_select_cb(ctx, selectDot, nullptr);
    sslCtx_ = ctx;
    tlsFd_ = listenOn(opts_.ip, opts_.tlsPort, SOCK_STREAM, tlsPort_);
  }
  if (udpFd_ >= 0) listeners_.emplace_back([this] { udpLoop(); });
  if (tcpFd_ >= 0) listeners_.emplace_back([this] { acceptLoop(tcpFd_, false); });
  if (tlsFd_ >= 0) listeners_.emplace_back([this] { acceptLoop(tlsFd_, true); });
}

DnsServer::~DnsServer() {
  stopping_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
  for (auto& t : listeners_) t.join();
  dropConnections();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  for (int fd : {udpFd_, tcpFd_, tlsFd_, stopFd_})
    if (fd >= 0) ::close(fd);
  SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

void DnsServer::setHandler(handlerFn h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

std::vector<received> DnsServer::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

int DnsServer::openConns() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& c : conns_) n += c->closed ? 0 : 1;
  return n;
}

void DnsServer::dropConnections() {
  std::lock_guard lock(mu_);
  for (auto& c : conns_)
    if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
}

std::string DnsServer::addr(std::uint16_t port) const {
  if (opts_.ip.find(':') != std::string::npos) return "[" + opts_.ip + "]:" + std::to_string(port);
  return opts_.ip + ":" + std::to_string(port);
}

reaction DnsServer::react(received r) {
  if (auto q = readQuestion(r.wire)) r.q = *q;
  std::lock_guard lock(mu_);
  log_.push_back(r);
  if (handler_) return handler_(log_.back());
  reaction out;
  out.spec.answers = {recA("192.0.2.1")};
  return out;
}

bool DnsServer::pause(Nanos d) {
  if (d <= 0) return !stopping_;
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(d / kMillisecond)) == 0;
}

void DnsServer::udpLoop() {
  std::vector<std::uint8_t> buf(kDatagramMax);
  for (int index = 0;; ++index) {
    pollfd p[2] = {{udpFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return;
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(udpFd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) continue;
    Bytes query(buf.begin(), buf.begin() + n);
    reaction act = react({.wire = query, .transport = "udp", .index = index});
    if (!pause(act.delay)) return;
    auto send = [&](const Bytes& b) {
      ::sendto(udpFd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    };
    for (const auto& b : act.before) send(b);
    if (!act.silent) send(act.raw ? *act.raw : makeAnswer(query, act.spec));
  }
}

void DnsServer::acceptLoop(int listenFd, bool tls) {
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Like a real resolver: without it the first reply after a handshake waits for a delayed ACK.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<conn>();
    c->fd = fd;
    c->number = ++accepted_;
    std::lock_guard lock(mu_);
    conns_.push_back(c);
    workers_.emplace_back([this, c, tls] { serveStream(c, tls); });
  }
}

void DnsServer::serveStream(std::shared_ptr<conn> c, bool tls) {
  std::string sni, alpn;
  bool resumed = false;
  if (tls) {
    c->ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
    SSL_set_fd(c->ssl, c->fd);
    if (SSL_accept(c->ssl) == 1) {
      if (const char* s = SSL_get_servername(c->ssl, TLSEXT_NAMETYPE_host_name)) sni = s;
      const unsigned char* a = nullptr;
      unsigned alen = 0;
      SSL_get0_alpn_selected(c->ssl, &a, &alen);
      alpn.assign(reinterpret_cast<const char*>(a), alen);
      resumed = SSL_session_reused(c->ssl) == 1;
    } else {
      ERR_clear_error();
      SSL_free(c->ssl);
      c->ssl = nullptr;
      std::lock_guard lock(mu_);
      c->closed = true;
      ::close(c->fd);
      return;
    }
  }
  for (int index = 0;; ++index) {
    std::uint8_t len[2];
    if (!readAll(c->fd, c->ssl, len, 2)) break;
    Bytes query(len[0] << 8 | len[1]);
    if (!readAll(c->fd, c->ssl, query.data(), query.size())) break;
    reaction act = react({.wire = query, .transport = tls ? "tls" : "tcp", .conn = c->number, .index = index,
                          .sni = sni, .alpn = alpn, .resumed = resumed});
    if (!pause(act.delay)) break;
    bool ok = true;
    for (const auto& b : act.before) ok = ok && writeAll(c->fd, c->ssl, framed(b));
    if (!act.silent) {
      const Bytes reply = framed(act.raw ? *act.raw : makeAnswer(query, act.spec));
      if (act.trickle <= 0) {
        ok = ok && writeAll(c->fd, c->ssl, reply);
      } else {
        for (std::size_t i = 0; ok && i < reply.size(); ++i)
          ok = (i == 0 || pause(act.trickle)) && writeAll(c->fd, c->ssl, Bytes{reply[i]});
      }
    }
    if (!ok || act.closeAfter) break;
  }
  if (c->ssl) {
    SSL_shutdown(c->ssl);
    SSL_free(c->ssl);
  }
  std::lock_guard lock(mu_);
  c->closed = true;
  ::close(c->fd);
}

}  // namespace tovarix::testing
