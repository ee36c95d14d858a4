#include "platform/dns_adapters.h"

namespace tovarix {
namespace {

constexpr std::uint32_t kOperUp = 1;
constexpr std::uint32_t kSoftwareLoopback = 24;
constexpr unsigned long kFirstBuffer = 15000;
constexpr unsigned long kBufferOverflow = 111;
constexpr int kMaxCalls = 3;

bool siteLocal(const IPAddr& a) { return a.v6 && a.b[0] == 0xfe && (a.b[1] & 0xc0) == 0xc0; }

}  // namespace

std::vector<std::string> adapterServers(const std::vector<adapterInfo>& adapters) {
  std::vector<std::string> out;
  for (const auto& ad : adapters) {
    if (ad.operStatus != kOperUp || ad.ifType == kSoftwareLoopback) continue;
    for (const auto& a : ad.dns)
      if (a && !siteLocal(*a)) out.push_back(ipText(*a));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> adapterQuery(
    const std::function<unsigned long(std::uint8_t*, unsigned long*)>& call) {
  unsigned long size = kFirstBuffer;
  for (int i = 0; i < kMaxCalls; ++i) {
    std::vector<std::uint8_t> buf(size);
    unsigned long rc = call(buf.data(), &size);
    if (rc == 0) return buf;
    if (rc != kBufferOverflow) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tovarix
