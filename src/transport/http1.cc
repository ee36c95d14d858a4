#include "transport/http1.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "core/text.h"
#include "transport/doh_request.h"

namespace tovarix {
namespace {

constexpr std::size_t kReadChunk = 16384;
// A chunk-size line is a few hex digits; extensions get this much room.
constexpr std::size_t kChunkLineCap = 256;
// Digits a length may have before it stops fitting in 64 bits.
constexpr std::size_t kMaxLengthDigits = 18;
constexpr std::size_t kMaxChunkHexDigits = 15;
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint64_t> parseDecimal(std::string_view s) {
  if (s.empty() || s.size() > kMaxLengthDigits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::optional<std::uint64_t> parseHex(std::string_view s) {
  if (s.empty() || s.size() > kMaxChunkHexDigits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

// What a response head says about its body and the connection.
struct head {
  int status = 0;
  bool keepAlive = true;
  bool chunked = false;
  bool untilClose = false;  // a coding other than chunked: the body ends with the connection
  std::optional<std::uint64_t> length;
  bool altSvcH3 = false;
};

Result<head> parseHead(std::string_view text) {
  const std::size_t lineEnd = std::min(text.find(kCrlf), text.size());
  const std::string_view first = text.substr(0, lineEnd);
  // "HTTP/1.x SSS reason"
  if (first.size() < 12 || first.substr(0, 7) != "HTTP/1." || first[8] != ' ' ||
      (first.size() > 12 && first[12] != ' '))
    return Err("bad HTTP status line " + quoteText(first.substr(0, kChunkLineCap)));
  head h;
  h.status = parseStatus(first.substr(9, 3));
  if (h.status == 0) return Err("bad HTTP status line " + quoteText(first.substr(0, kChunkLineCap)));
  h.keepAlive = first[7] == '1';  // HTTP/1.0 closes after the response
  for (std::size_t pos = lineEnd; pos < text.size();) {
    const std::size_t start = pos + kCrlf.size();
    const std::size_t next = std::min(text.find(kCrlf, start), text.size());
    const std::string_view line = text.substr(start, next - start);
    pos = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trimSpace(line.substr(0, colon)));
    const std::string value = lower(trimSpace(line.substr(colon + 1)));
    if (name == "content-length") {
      auto n = parseDecimal(value);
      if (!n || (h.length && *h.length != *n)) return Err("bad HTTP Content-Length " + quoteText(value));
      h.length = n;
    } else if (name == "transfer-encoding") {
      const bool last = value.size() >= 7 && value.compare(value.size() - 7, 7, "chunked") == 0;
      h.chunked = last;
      h.untilClose = !last;
    } else if (name == "connection" && value.find("close") != std::string::npos) {
      h.keepAlive = false;
    } else if (name == "alt-svc" && altSvcOffersH3(value)) {
      h.altSvcH3 = true;
    }
  }
  return h;
}

class http1Conn final : public httpConn {
 public:
  explicit http1Conn(std::unique_ptr<wireConn> conn) : conn_(std::move(conn)) {}

  Result<httpReply> post(const Context& ctx, const httpRequest& req) override {
    if (!reusable_) return Err("connection unusable");
    reusable_ = false;  // until the response has been read to its end
    const std::string headText =
        strf("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: %s\r\nAccept: %s\r\nContent-Length: %zu\r\n\r\n",
             req.path.c_str(), req.authority.c_str(), req.contentType.c_str(), req.contentType.c_str(),
             req.body->size());
    // Head and body in one write, so no delayed ACK sits between them.
    Bytes out(headText.begin(), headText.end());
    out.insert(out.end(), req.body->begin(), req.body->end());
    if (auto st = conn_->write(ctx, out.data(), out.size()); !st) return st.error();
    httpReply r;
    r.sent = conn_->lastSent();
    auto h = readHead(ctx, req.headCap);
    if (!h) return h.error();
    r.status = h->status;
    r.altSvcH3 = h->altSvcH3;
    auto whole = readBody(ctx, *h, req, r.body);
    if (!whole) return whole.error();
    r.arrived = conn_->lastArrival();
    r.wait = conn_->lastWait();
    reusable_ = *whole && h->keepAlive && in_.empty();
    return r;
  }

  bool reusable() const override { return reusable_; }

 private:
  // One read onto the end of in_.
  Status fill(const Context& ctx) {
    std::array<std::uint8_t, kReadChunk> buf;
    auto got = conn_->read(ctx, buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) return withFail(Err("connection closed by the server"), FailStep::http, FailKind::closed);
    in_.append(reinterpret_cast<const char*>(buf.data()), *got);
    return {};
  }

  // The final response's head; interim (1xx) heads are skipped, all of them
  // counted against the cap.
  Result<head> readHead(const Context& ctx, std::size_t cap) {
    const std::string tooBig = strf("response headers over %zu bytes", cap);
    std::size_t used = 0;
    for (;;) {
      std::size_t end;
      while ((end = in_.find(kHeadEnd)) == std::string::npos) {
        if (used + in_.size() > cap) return Err(tooBig);
        if (auto st = fill(ctx); !st) return st.error();
      }
      used += end + kHeadEnd.size();
      if (used > cap) return Err(tooBig);
      auto h = parseHead(std::string_view(in_).substr(0, end + kCrlf.size()));
      in_.erase(0, end + kHeadEnd.size());
      if (!h) return h.error();
      if (h->status >= 200) return h;
      if (h->status == 101) return Err("unexpected HTTP 101");
    }
  }

  // One CRLF-ended line, taken out of in_ without its CRLF.
  Result<std::string> readLine(const Context& ctx, std::size_t cap) {
    std::size_t end;
    while ((end = in_.find(kCrlf)) == std::string::npos) {
      if (in_.size() > cap) return Err("bad HTTP chunk");
      if (auto st = fill(ctx); !st) return st.error();
    }
    std::string line = in_.substr(0, end);
    in_.erase(0, end + kCrlf.size());
    return line;
  }

  // Moves up to n body bytes from the wire into body, keeping at most cap.
  // Returns false when the cap cut it short (the rest stays unread).
  Result<bool> take(const Context& ctx, std::uint64_t n, Bytes& body, std::size_t cap) {
    while (n > 0) {
      if (body.size() == cap) return false;
      if (in_.empty())
        if (auto st = fill(ctx); !st) return st.error();
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({n, in_.size(), cap - body.size()}));
      body.insert(body.end(), in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(k));
      in_.erase(0, k);
      n -= k;
    }
    return true;
  }

  // Reads the body as the head frames it. Returns true when it was read to
  // its end, false when the cap or the connection's end cut it.
  Result<bool> readBody(const Context& ctx, const head& h, const httpRequest& req, Bytes& body) {
    if (h.status == 204 || h.status == 304) return true;
    if (h.chunked) return readChunked(ctx, req, body);
    if (h.length && !h.untilClose) return take(ctx, *h.length, body, req.bodyCap);
    // No framing: the body runs to the end of the connection.
    for (;;) {
      std::size_t k = std::min(in_.size(), req.bodyCap - body.size());
      body.insert(body.end(), in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(k));
      in_.erase(0, k);
      if (body.size() == req.bodyCap) return false;
      std::array<std::uint8_t, kReadChunk> buf;
      auto got = conn_->read(ctx, buf.data(), buf.size());
      if (!got) return got.error();
      if (*got == 0) return false;
      in_.append(reinterpret_cast<const char*>(buf.data()), *got);
    }
  }

  Result<bool> readChunked(const Context& ctx, const httpRequest& req, Bytes& body) {
    for (;;) {
      auto line = readLine(ctx, kChunkLineCap);
      if (!line) return line.error();
      const std::string_view digits = trimSpace(std::string_view(*line).substr(0, line->find(';')));
      auto size = parseHex(digits);
      if (!size) return Err("bad HTTP chunk size " + quoteText(digits));
      if (*size == 0) break;
      auto whole = take(ctx, *size, body, req.bodyCap);
      if (!whole || !*whole) return whole;
      auto end = readLine(ctx, kChunkLineCap);
      if (!end) return end.error();
      if (!end->empty()) return Err("bad HTTP chunk");
    }
    // Trailers up to the empty line, bounded like a head.
    for (std::size_t used = 0;;) {
      auto line = readLine(ctx, req.headCap);
      if (!line) return line.error();
      if (line->empty()) return true;
      used += line->size() + kCrlf.size();
      if (used > req.headCap) return Err(strf("response headers over %zu bytes", req.headCap));
    }
  }

  std::unique_ptr<wireConn> conn_;
  std::string in_;  // received and not yet parsed
  bool reusable_ = true;
};

}  // namespace

std::unique_ptr<httpConn> newHttp1(std::unique_ptr<wireConn> conn) { return std::make_unique<http1Conn>(std::move(conn)); }

}  // namespace tovarix
