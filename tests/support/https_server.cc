#include "support/https_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <atomic>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/text.h"
#include "platform/unique_fd.h"
#include "support/paths.h"
#include "core/deleter.h"

namespace tovarix::testing {

namespace {

constexpr int kBacklog = 64;
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxRequestBody = 1 << 20;
constexpr std::size_t kWriteChunk = 16 * 1024;

using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

std::string sslErrorText() {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Offers HTTP/1.1 when the client lists it; otherwise no ALPN at all.
int selectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
               void*) {
  static const unsigned char kH11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* sel = nullptr;
  if (SSL_select_next_proto(&sel, outlen, kH11, sizeof kH11, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool parseHead(std::string_view head, HttpRequest& req) {
  auto lines = splitText(head, "\r\n");
  auto first = splitText(lines[0], " ");
  if (first.size() != 3) return false;
  req.method = first[0];
  req.target = first[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    req.headers.emplace_back(lines[i].substr(0, colon), std::string(trimSpace(lines[i].substr(colon + 1))));
  }
  return true;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return v;
  return "";
}

bool HttpRequest::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return true;
  return false;
}

struct HttpsServer::Impl {
  HttpHandler handler;
  SslCtxPtr ctx;
  UniqueFd listener;
  int stopRead = -1, stopWrite = -1;
  int port = 0;
  std::thread acceptor;
  std::atomic<std::uint64_t> sent{0};

  mutable std::mutex mu;  // guards everything below
  bool stopped = false;
  std::vector<HttpRequest> seen;
  std::vector<std::thread> workers;
  std::vector<int> openFds;

  ~Impl() {
    if (stopRead >= 0) ::close(stopRead);
    if (stopWrite >= 0) ::close(stopWrite);
  }

  // Waits up to ms (-1: for ever) or until stop; true when stopped.
  bool waitStop(int ms) const {
    pollfd p{stopRead, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc != 0;
  }

  void acceptLoop() {
    for (;;) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {stopRead, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      if (stopped) {
        ::close(fd);
        return;
      }
      openFds.push_back(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void closeConn(int fd) {
    std::lock_guard lock(mu);
    std::erase(openFds, fd);
    ::close(fd);
  }

  bool readRequest(SSL* ssl, HttpRequest& req) {
    std::string buf;
    char chunk[4096];
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHead) return false;
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    if (!parseHead(std::string_view(buf).substr(0, end), req)) return false;
    req.body = buf.substr(end + 4);
    std::size_t want = 0;
    if (auto cl = req.header("Content-Length"); !cl.empty()) want = std::strtoull(cl.c_str(), nullptr, 10);
    if (want > kMaxRequestBody) return false;
    while (req.body.size() < want) {
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return false;
      req.body.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool writeAll(SSL* ssl, std::string_view s, bool body) {
    while (!s.empty()) {
      int n = SSL_write(ssl, s.data(), static_cast<int>(std::min(s.size(), kWriteChunk)));
      if (n <= 0) return false;
      if (body) sent += static_cast<std::uint64_t>(n);
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void answer(SSL* ssl, const HttpReply& r) {
    std::string head = strf("HTTP/1.1 %d %s\r\nContent-Length: %llu\r\nConnection: close\r\n", r.status,
                            reasonPhrase(r.status), static_cast<unsigned long long>(r.body.size() + r.padding));
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    if (!writeAll(ssl, head, false)) return;
    // Body and padding as one stream, so a cut can fall anywhere in it.
    std::uint64_t room = r.cutAt.value_or(~std::uint64_t{0});
    auto send = [&](std::string_view s) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s.size(), room));
      room -= n;
      return writeAll(ssl, s.substr(0, n), true) && room > 0;
    };
    if (!send(r.body)) return finish(ssl, r);
    const std::string spaces(kWriteChunk, ' ');
    for (std::uint64_t left = r.padding; left > 0;) {
      if (r.trickle.count() > 0 && waitStop(static_cast<int>(r.trickle.count()))) return;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, spaces.size()));
      if (!send(std::string_view(spaces).substr(0, n))) return finish(ssl, r);
      left -= n;
    }
    SSL_shutdown(ssl);
  }

  // A cut answer still ends with a clean TLS close: the client must notice
  // the missing bytes, not a broken connection.
  void finish(SSL* ssl, const HttpReply& r) {
    if (r.cutAt) SSL_shutdown(ssl);
  }

  void serve(int fd) {
    SslPtr ssl(SSL_new(ctx.get()));
    HttpRequest req;
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1 && readRequest(ssl.get(), req)) {
      HttpReply reply = handler(req);
      {
        std::lock_guard lock(mu);
        seen.push_back(std::move(req));
      }
      bool stop = reply.hold ? waitStop(-1) : reply.delay.count() > 0 && waitStop(static_cast<int>(reply.delay.count()));
      if (!stop) answer(ssl.get(), reply);
    }
    ssl.reset();
    closeConn(fd);
  }
};

HttpsServer::HttpsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpsServer::~HttpsServer() { stop(); }

Result<std::unique_ptr<HttpsServer>> HttpsServer::start(const std::string& addr, int port, HttpReply reply) {
  return start(addr, port, [reply](const HttpRequest&) { return reply; });
}

Result<std::unique_ptr<HttpsServer>> HttpsServer::start(const std::string& addr, int port, HttpHandler handler) {
  // A client that hangs up mid-body must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);

  impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->ctx) return Err("SSL_CTX_new: " + sslErrorText());
  if (SSL_CTX_use_certificate_chain_file(impl->ctx.get(), serverCertFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl->ctx.get(), serverKeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    return Err("test certificate: " + sslErrorText());
  }
  SSL_CTX_set_alpn_select_cb(impl->ctx.get(), selectAlpn, nullptr);

  sockaddr_storage ss{};
  socklen_t len;
  bool v6 = addr.find(':') != std::string::npos;
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, addr.c_str(), &sa->sin6_addr) != 1) return Err("bad address " + addr);
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa->sin_addr) != 1) return Err("bad address " + addr);
    len = sizeof *sa;
  }
  impl->listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener.valid()) return Err(strf("socket: %s", std::strerror(errno)));
  int one = 1;
  ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return Err(strf("bind %s:%d: %s", addr.c_str(), port, std::strerror(errno)));
  }
  if (::listen(impl->listener.get(), kBacklog) != 0) return Err(strf("listen: %s", std::strerror(errno)));
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Err(strf("getsockname: %s", std::strerror(errno)));
  }
  impl->port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Err(strf("pipe: %s", std::strerror(errno)));
  impl->stopRead = p[0];
  impl->stopWrite = p[1];
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->acceptLoop(); });
  return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(impl)));
}

void HttpsServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    char b = 1;
    (void)!::write(impl_->stopWrite, &b, 1);
    // Wakes workers blocked in a TLS read or write.
    for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  impl_->listener.reset();
}

int HttpsServer::port() const { return impl_->port; }

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

std::uint64_t HttpsServer::bodyBytesSent() const { return impl_->sent; }

}  // namespace tovarix::testing
