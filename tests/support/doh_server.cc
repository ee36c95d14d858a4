#include "support/doh_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "support/dns_answer.h"
#include "support/paths.h"

namespace tovarix::testing {

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kMaxHead = 16384;
constexpr std::uint32_t kMaxStreams = 100;
constexpr int kDrainMs = 200;
constexpr int kDrainStepMs = 20;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Status";
  }
}

bool writeAll(SSL* ssl, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    int w = SSL_write(ssl, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::string DohRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}

struct DohServer::Impl {
  struct Script {
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds handshakeDelay{0};
    int status = 200;
    std::size_t bodySize = 0;
    int closeAfter = 0;
    int goawayAfter = 0;
    int resetCode = -1;
    std::size_t headerPad = 0;
    std::size_t chunkSize = 0;
    std::string altSvc;
  };
  struct Answer {
    int status = 200;
    std::string contentType;
    Bytes body;
  };

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{nullptr, SSL_CTX_free};
  std::string alpnWire;  // what the server accepts, in its order of preference
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  Script script;
  std::vector<DohRequest> requests;
  std::set<int> liveFds;
  std::vector<std::thread> workers;

  Script current() const {
    std::lock_guard lock(mu);
    return script;
  }
  /// Sleeps d; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }
  /// Records req and builds its answer, after the scripted delay; false when
  /// the server is stopping.
  bool handle(const DohRequest& req, Answer& out) {
    Script s;
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      s = script;
    }
    if (!pause(s.delay)) return false;
    out.status = s.status;
    if (s.status != 200) {
      out.contentType = "text/plain";
      const std::string text = "no\n";
      out.body.assign(text.begin(), text.end());
      return true;
    }
    out.contentType = "application/dns-message";
    out.body = answerFor(req.body);
    if (out.body.size() < s.bodySize) out.body.resize(s.bodySize, 0);
    return true;
  }
};

// ---- HTTP/2 ----------------------------------------------------------------

namespace {

struct H2Stream {
  DohRequest req;
  Bytes out;
  std::size_t sent = 0;
};

struct H2Conn {
  DohServer::Impl* impl;
  std::string sni;
  std::map<std::int32_t, H2Stream> streams;
  std::vector<std::int32_t> ready;
};

int onBeginHeaders(nghttp2_session*, const nghttp2_frame* f, void* ud) {
  auto* c = static_cast<H2Conn*>(ud);
  if (f->hd.type == NGHTTP2_HEADERS && f->headers.cat == NGHTTP2_HCAT_REQUEST) {
    H2Stream& s = c->streams[f->hd.stream_id];
    s.req.proto = "h2";
    s.req.sni = c->sni;
  }
  return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name, size_t namelen,
             const std::uint8_t* value, size_t valuelen, std::uint8_t, void* ud) {
  auto* c = static_cast<H2Conn*>(ud);
  auto it = c->streams.find(f->hd.stream_id);
  if (it == c->streams.end()) return 0;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  DohRequest& r = it->second.req;
  if (n == ":method") r.method = v;
  else if (n == ":path") r.path = v;
  else if (n == ":authority") r.authority = v;
  else if (n[0] != ':') r.headers.emplace_back(n, v);
  return 0;
}

int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, size_t len, void* ud) {
  auto* c = static_cast<H2Conn*>(ud);
  auto it = c->streams.find(id);
  if (it != c->streams.end()) it->second.req.body.insert(it->second.req.body.end(), data, data + len);
  return 0;
}

int onFrame(nghttp2_session*, const nghttp2_frame* f, void* ud) {
  auto* c = static_cast<H2Conn*>(ud);
  bool requestEnds = (f->hd.type == NGHTTP2_HEADERS || f->hd.type == NGHTTP2_DATA) &&
                     (f->hd.flags & NGHTTP2_FLAG_END_STREAM);
  if (requestEnds && c->streams.count(f->hd.stream_id)) c->ready.push_back(f->hd.stream_id);
  return 0;
}

int onClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* ud) {
  static_cast<H2Conn*>(ud)->streams.erase(id);
  return 0;
}

ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buf, size_t len, std::uint32_t* flags,
                 nghttp2_data_source* src, void*) {
  auto* s = static_cast<H2Stream*>(src->ptr);
  size_t n = std::min(len, s->out.size() - s->sent);
  std::memcpy(buf, s->out.data() + s->sent, n);
  s->sent += n;
  if (s->sent == s->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

bool flushH2(nghttp2_session* session, SSL* ssl) {
  for (;;) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session, &data);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(ssl, data, static_cast<std::size_t>(n))) return false;
  }
}

// Both serve functions return true when the server chose to close.
bool serveH2(DohServer::Impl& impl, SSL* ssl, const std::string& sni, const DohServer::Impl::Script& s) {
  const int closeAfter = s.closeAfter;
  H2Conn conn{&impl, sni, {}, {}};
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, onClose);
  nghttp2_session* raw = nullptr;
  nghttp2_session_server_new(&raw, cbs, &conn);
  nghttp2_session_callbacks_del(cbs);
  std::unique_ptr<nghttp2_session, decltype(&nghttp2_session_del)> session(raw, nghttp2_session_del);

  nghttp2_settings_entry iv{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams};
  nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, &iv, 1);
  int responses = 0;
  bool saidGoodbye = false;
  std::uint8_t buf[kReadChunk];
  for (;;) {
    if (s.goawayAfter > 0 && responses >= s.goawayAfter && !saidGoodbye) {
      nghttp2_submit_goaway(raw, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(raw), NGHTTP2_NO_ERROR,
                            nullptr, 0);
      saidGoodbye = true;
    }
    if (!flushH2(raw, ssl)) return false;
    if (closeAfter > 0 && responses >= closeAfter) return true;
    if (!nghttp2_session_want_read(raw) && !nghttp2_session_want_write(raw)) return false;
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    if (nghttp2_session_mem_recv(raw, buf, static_cast<size_t>(n)) < 0) return false;
    while (!conn.ready.empty()) {
      std::int32_t id = conn.ready.front();
      conn.ready.erase(conn.ready.begin());
      auto it = conn.streams.find(id);
      if (it == conn.streams.end()) continue;
      DohServer::Impl::Answer a;
      if (!impl.handle(it->second.req, a)) return false;
      it = conn.streams.find(id);  // the handle does not touch the map, but stay safe
      if (it == conn.streams.end()) continue;
      const DohServer::Impl::Script now = impl.current();
      ++responses;
      if (now.resetCode >= 0) {
        nghttp2_submit_rst_stream(raw, NGHTTP2_FLAG_NONE, id, static_cast<std::uint32_t>(now.resetCode));
        continue;
      }
      it->second.out = std::move(a.body);
      std::string status = std::to_string(a.status);
      std::string pad(now.headerPad, 'a');
      std::string length = std::to_string(it->second.out.size());
      auto nv = [](const char* k, const std::string& v) {
        return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(k)),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.c_str())), std::strlen(k), v.size(),
                          NGHTTP2_NV_FLAG_NONE};
      };
      std::vector<nghttp2_nv> hdrs = {nv(":status", status), nv("content-type", a.contentType),
                                      nv("content-length", length)};
      if (!pad.empty()) hdrs.push_back(nv("x-pad", pad));
      if (!now.altSvc.empty()) hdrs.push_back(nv("alt-svc", now.altSvc));
      nghttp2_data_provider prd{};
      prd.source.ptr = &it->second;
      prd.read_callback = readBody;
      nghttp2_submit_response(raw, id, hdrs.data(), hdrs.size(), &prd);
    }
  }
}

// ---- HTTP/1.1 --------------------------------------------------------------

// The body in chunks of n bytes, with the closing chunk.
std::string chunked(const Bytes& body, std::size_t n) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += n) {
    std::size_t k = std::min(n, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", k);
    out += size;
    out.append(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + k));
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

bool serveH1(DohServer::Impl& impl, SSL* ssl, const std::string& sni, const DohServer::Impl::Script& s) {
  const int closeAfter = s.closeAfter;
  std::string in;
  char buf[kReadChunk];
  auto fill = [&] {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  };
  for (int responses = 0; closeAfter == 0 || responses < closeAfter; ++responses) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
      if (in.size() > kMaxHead || !fill()) return false;
    std::string head = in.substr(0, end);
    in.erase(0, end + 4);

    DohRequest req;
    req.proto = "http/1.1";
    req.sni = sni;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    bool closeAsked = false;
    for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "host") {
        req.authority = value;
        continue;
      }
      if (name == "content-length") length = std::stoul(value);
      if (name == "connection" && lower(value) == "close") closeAsked = true;
      req.headers.emplace_back(name, value);
    }
    while (in.size() < length)
      if (!fill()) return false;
    req.body.assign(in.begin(), in.begin() + static_cast<long>(length));
    in.erase(0, length);

    DohServer::Impl::Answer a;
    if (!impl.handle(req, a)) return false;
    const DohServer::Impl::Script now = impl.current();
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                        "\r\nContent-Type: " + a.contentType + "\r\n";
    if (now.headerPad > 0) reply += "X-Pad: " + std::string(now.headerPad, 'a') + "\r\n";
    if (!now.altSvc.empty()) reply += "Alt-Svc: " + now.altSvc + "\r\n";
    if (now.chunkSize > 0) {
      reply += "Transfer-Encoding: chunked\r\n\r\n" + chunked(a.body, now.chunkSize);
    } else {
      reply += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n";
      reply.append(a.body.begin(), a.body.end());
    }
    if (!writeAll(ssl, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size())) return false;
    if (closeAsked) return false;
  }
  return true;
}

// Closing with unread bytes in the socket makes the kernel send a reset that
// can overtake the last answer; half-close and read what is left first.
void drain(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[kReadChunk];
  for (int waited = 0; waited < kDrainMs; waited += kDrainStepMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kDrainStepMs) <= 0) continue;
    if (::read(fd, buf, sizeof buf) <= 0) return;
  }
}

int selectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
               void* arg) {
  const auto* prefs = static_cast<const std::string*>(arg);
  // Walk our preferences first, so "both" picks h2 when the client offers it.
  for (size_t i = 0; i < prefs->size(); i += 1 + static_cast<unsigned char>((*prefs)[i])) {
    unsigned char len = static_cast<unsigned char>((*prefs)[i]);
    for (unsigned j = 0; j < inlen; j += 1u + in[j]) {
      if (in[j] == len && j + 1 + len <= inlen && std::memcmp(in + j + 1, prefs->data() + i + 1, len) == 0) {
        *out = in + j + 1;
        *outlen = len;
        return SSL_TLSEXT_ERR_OK;
      }
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

// ---- server ----------------------------------------------------------------

DohServer::DohServer(DohAlpn alpn, const std::string& ip) : alpn_(alpn), ip_(ip), impl_(std::make_unique<Impl>()) {
  // A client that hangs up mid-answer must not kill the test program.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = impl_->ctx.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, serverCertFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, serverKeyFile().c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("doh server: cannot load the test certificate");
  static const std::string kH2 = std::string("\x02h2", 3), kH1 = std::string("\x08http/1.1", 9);
  impl_->alpnWire = alpn == DohAlpn::h2Only ? kH2 : alpn == DohAlpn::http11Only ? kH1 : kH2 + kH1;
  if (alpn != DohAlpn::none) SSL_CTX_set_alpn_select_cb(ctx, selectAlpn, &impl_->alpnWire);

  bool v6 = ip.find(':') != std::string::npos;
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("doh server: cannot listen on " + ip + ": " + std::strerror(errno));
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DohServer::~DohServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Wake every connection blocked in a read.
    for (int fd : impl_->liveFds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  acceptor_.join();
  for (auto& t : impl_->workers) t.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

std::string DohServer::addr() const {
  return ip_.find(':') != std::string::npos ? "[" + ip_ + "]:" + std::to_string(port_)
                                            : ip_ + ":" + std::to_string(port_);
}

std::string DohServer::url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + "/dns-query";
}

void DohServer::setDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->script.delay = d;
}
void DohServer::setHandshakeDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->script.handshakeDelay = d;
}
void DohServer::setStatus(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->script.status = status;
}
void DohServer::setBodySize(std::size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->script.bodySize = n;
}
void DohServer::setCloseAfter(int n) {
  std::lock_guard lock(impl_->mu);
  impl_->script.closeAfter = n;
}
void DohServer::setGoawayAfter(int n) {
  std::lock_guard lock(impl_->mu);
  impl_->script.goawayAfter = n;
}
void DohServer::setResetCode(int code) {
  std::lock_guard lock(impl_->mu);
  impl_->script.resetCode = code;
}
void DohServer::setHeaderPad(std::size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->script.headerPad = n;
}
void DohServer::setAltSvc(const std::string& value) {
  std::lock_guard lock(impl_->mu);
  impl_->script.altSvc = value;
}
void DohServer::setChunkSize(std::size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->script.chunkSize = n;
}

std::vector<DohRequest> DohServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void DohServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // HEADERS and DATA leave in separate writes; without this Nagle holds
    // the second until the client's delayed ACK, some 40 ms later.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++connections_;
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) {
      ::close(fd);
      return;
    }
    impl_->liveFds.insert(fd);
    impl_->workers.emplace_back([this, fd] { serve(fd); });
  }
}

void DohServer::serve(int fd) {
  Impl& impl = *impl_;
  Impl::Script s = impl.current();
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(impl.ctx.get()), SSL_free);
  if (impl.pause(s.handshakeDelay) && ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
    ++handshakes_;
    const unsigned char* proto = nullptr;
    unsigned protoLen = 0;
    SSL_get0_alpn_selected(ssl.get(), &proto, &protoLen);
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    std::string sni = name ? name : "";
    bool h2 = protoLen == 2 && std::memcmp(proto, "h2", 2) == 0;
    bool ours = h2 ? serveH2(impl, ssl.get(), sni, s) : serveH1(impl, ssl.get(), sni, s);
    SSL_shutdown(ssl.get());
    if (ours) drain(fd);
  }
  ssl.reset();
  ERR_clear_error();
  std::lock_guard lock(impl.mu);
  impl.liveFds.erase(fd);
  ::close(fd);
}

std::vector<std::uint8_t> DohServer::answerFor(const std::vector<std::uint8_t>& query) {
  answerSpec spec;
  spec.answers = {recA("192.0.2.1")};
  return makeAnswer(query, spec);
}

}  // namespace tovarix::testing
