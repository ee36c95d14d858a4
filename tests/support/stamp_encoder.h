#pragma once
// A small DNS stamp encoder for tests: builds payloads field by field, so a
// test can also write the malformed ones a real encoder never makes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarix::testing {

struct stampBytes {
  std::vector<std::uint8_t> b;

  stampBytes& byte(std::uint8_t v) { b.push_back(v); return *this; }
  stampBytes& props(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  stampBytes& raw(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  stampBytes& lp(std::string_view s) { return byte(static_cast<std::uint8_t>(s.size())).raw(s); }
  // A set: the 0x80 bit on every length but the last; empty = one 0x00.
  stampBytes& set(const std::vector<std::string>& items) {
    if (items.empty()) return byte(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto len = static_cast<std::uint8_t>(items[i].size());
      byte(i + 1 < items.size() ? (len | 0x80) : len).raw(items[i]);
    }
    return *this;
  }
};

/// "sdns://" and the unpadded base64url of the payload.
inline std::string stampText(const stampBytes& s) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "sdns://";
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t c : s.b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlpha[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlpha[(acc << (6 - bits)) & 63];
  return out;
}

/// Usual stamps for the tests.
inline std::string dohStamp(std::string_view addr, std::string_view host, std::string_view path,
                            const std::vector<std::string>& bootstrap = {}) {
  stampBytes s;
  s.byte(0x02).props(7).lp(addr).set({}).lp(host).lp(path);
  if (!bootstrap.empty()) s.set(bootstrap);
  return stampText(s);
}
inline std::string dotStamp(std::uint8_t kind, std::string_view addr, std::string_view host) {
  return stampText(stampBytes{}.byte(kind).props(1).lp(addr).set({}).lp(host));
}
inline std::string plainStamp(std::string_view addr) {
  return stampText(stampBytes{}.byte(0x00).props(0).lp(addr));
}
inline std::string dnscryptStamp(std::string_view addr) {
  return stampText(stampBytes{}.byte(0x01).props(0).lp(addr).lp(std::string(32, 'k')).lp("2.dnscrypt-cert.x"));
}

}  // namespace tovarix::testing
