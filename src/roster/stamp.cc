#include "roster/stamp.h"

#include <algorithm>
#include <optional>

#include "roster/base64.h"

namespace tovarix {
namespace {

constexpr std::string_view kScheme = "sdns://";
constexpr std::size_t kHashLen = 32;
constexpr std::size_t kDnscryptKeyLen = 32;
// A set's length bytes carry this bit on every item but the last.
constexpr std::uint8_t kMoreItems = 0x80;

// A bounds-checked reader over the payload: every read either fits or
// latches the error, so the parse below reads as the record's layout.
class reader {
 public:
  explicit reader(const std::vector<std::uint8_t>& b) : b_(b) {}

  bool atEnd() const { return pos_ == b_.size(); }
  std::optional<Error> err;

  std::uint8_t byte() {
    if (!need(1)) return 0;
    return b_[pos_++];
  }
  std::uint64_t props() {
    if (!need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 8;
    return v;
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    if (!need(n)) return {};
    std::vector<std::uint8_t> out(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }
  // LP(x): one length byte, then x.
  std::string text() { return asText(bytes(byte())); }
  // A set of length-prefixed items; the 0x80 bit says another follows.
  std::vector<std::vector<std::uint8_t>> set() {
    std::vector<std::vector<std::uint8_t>> items;
    for (bool more = true; more && !err;) {
      std::uint8_t len = byte();
      more = (len & kMoreItems) != 0;
      items.push_back(bytes(len & ~kMoreItems));
    }
    return items;
  }
  std::string asText(const std::vector<std::uint8_t>& raw) {
    // Texts end up in URLs, list files and the terminal.
    if (std::any_of(raw.begin(), raw.end(), [](std::uint8_t c) { return c <= 0x20 || c >= 0x7f; })) {
      fail("DNS stamp: a text field holds a space, control or non-ASCII byte");
    }
    return std::string(raw.begin(), raw.end());
  }
  void fail(std::string text) {
    if (!err) err = Err(std::move(text));
  }

 private:
  bool need(std::size_t n) {
    if (err) return false;
    if (n > b_.size() - pos_) {
      fail("DNS stamp: a length runs past the end");
      return false;
    }
    return true;
  }
  const std::vector<std::uint8_t>& b_;
  std::size_t pos_ = 0;
};

void readHashes(reader& r, dnsStamp& s) {
  for (const auto& h : r.set()) {
    if (h.empty()) continue;  // an empty item stands for no hash
    if (h.size() != kHashLen) return r.fail("DNS stamp: a certificate hash is not 32 bytes");
    std::array<std::uint8_t, kHashLen> a{};
    std::copy(h.begin(), h.end(), a.begin());
    s.hashes.push_back(a);
  }
}

// The optional last field of DoH, DoT and DoQ stamps.
void readBootstrap(reader& r, dnsStamp& s) {
  if (r.atEnd()) return;
  for (const auto& b : r.set()) {
    std::string t = r.asText(b);
    if (!t.empty()) s.bootstrap.push_back(std::move(t));
  }
}

void readBody(reader& r, dnsStamp& s) {
  s.props = r.props();
  s.addr = r.text();
  switch (s.kind) {
    case stampKind::plain:
      return;
    case stampKind::dnscrypt:
      if (r.bytes(r.byte()).size() != kDnscryptKeyLen && !r.err) r.fail("DNS stamp: the DNSCrypt key is not 32 bytes");
      s.host = r.text();
      return;
    case stampKind::doh:
      readHashes(r, s);
      s.host = r.text();
      s.path = r.text();
      return readBootstrap(r, s);
    case stampKind::dot:
    case stampKind::doq:
      readHashes(r, s);
      s.host = r.text();
      return readBootstrap(r, s);
    case stampKind::unsupported:
      return;
  }
}

stampKind kindOf(std::uint8_t b) {
  switch (b) {
    case 0x00: return stampKind::plain;
    case 0x01: return stampKind::dnscrypt;
    case 0x02: return stampKind::doh;
    case 0x03: return stampKind::dot;
    case 0x04: return stampKind::doq;
    default: return stampKind::unsupported;
  }
}

}  // namespace

Result<dnsStamp> parseStamp(std::string_view text) {
  if (!text.starts_with(kScheme)) return Err("not a DNS stamp (no sdns://)");
  auto payload = decodeBase64(text.substr(kScheme.size()), b64Alphabet::url);
  if (!payload) return Err("DNS stamp: bad base64url");
  if (payload->empty()) return Err("DNS stamp: empty");
  dnsStamp s;
  s.kind = kindOf(payload->front());
  if (s.kind == stampKind::unsupported) return s;
  reader r(*payload);
  r.byte();
  readBody(r, s);
  if (r.err) return *r.err;
  if (!r.atEnd()) return Err("DNS stamp: trailing bytes");
  return s;
}

}  // namespace tovarix
