#include "history/pack.h"

namespace tovarix {

namespace {

constexpr unsigned kVarintBits = 7;
constexpr std::uint8_t kMore = 0x80;
constexpr unsigned kMaxVarintBytes = 10;  // 64 bits in 7-bit groups

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t u) { return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1))); }

}  // namespace

void packer::number(std::uint64_t v) {
  while (v >= kMore) {
    out_.push_back(static_cast<char>((v & (kMore - 1)) | kMore));
    v >>= kVarintBits;
  }
  out_.push_back(static_cast<char>(v));
}

void packer::signedNumber(std::int64_t v) { number(zigzag(v)); }

void packer::text(std::string_view s) {
  number(s.size());
  out_.append(s);
}

void packer::texts(const std::vector<std::string>& v) {
  number(v.size());
  for (const auto& s : v) text(s);
}

// Differences wrap in unsigned arithmetic, so any values come back exactly.
void packer::deltas(const std::vector<Nanos>& v) {
  number(v.size());
  std::uint64_t prev = 0;
  for (Nanos x : v) {
    const auto u = static_cast<std::uint64_t>(x);
    signedNumber(static_cast<std::int64_t>(u - prev));
    prev = u;
  }
}

bool unpacker::number(std::uint64_t& v) {
  v = 0;
  for (unsigned i = 0; ok_ && i < kMaxVarintBytes; ++i) {
    if (in_.empty()) break;
    const auto b = static_cast<std::uint8_t>(in_.front());
    in_.remove_prefix(1);
    v |= static_cast<std::uint64_t>(b & (kMore - 1)) << (kVarintBits * i);
    if (!(b & kMore)) return true;
  }
  ok_ = false;
  return false;
}

bool unpacker::signedNumber(std::int64_t& v) {
  std::uint64_t u = 0;
  if (!number(u)) return false;
  v = unzigzag(u);
  return true;
}

bool unpacker::count(std::size_t& n) {
  std::uint64_t u = 0;
  if (!number(u)) return false;
  if (u > in_.size()) {
    ok_ = false;
    return false;
  }
  n = static_cast<std::size_t>(u);
  return true;
}

bool unpacker::text(std::string& s) {
  std::size_t n = 0;
  if (!count(n)) return false;
  s.assign(in_.substr(0, n));
  in_.remove_prefix(n);
  return true;
}

bool unpacker::texts(std::vector<std::string>& v) {
  std::size_t n = 0;
  if (!count(n)) return false;
  v.assign(n, {});
  for (auto& s : v)
    if (!text(s)) return false;
  return true;
}

bool unpacker::deltas(std::vector<Nanos>& v) {
  std::size_t n = 0;
  if (!count(n)) return false;
  v.assign(n, 0);
  std::uint64_t prev = 0;
  for (auto& x : v) {
    std::int64_t d = 0;
    if (!signedNumber(d)) return false;
    prev += static_cast<std::uint64_t>(d);
    x = static_cast<Nanos>(prev);
  }
  return true;
}

}  // namespace tovarix
