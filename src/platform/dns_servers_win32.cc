#include "platform/dns_adapters.h"
#include "platform/dns_servers.h"
#include "platform/win32_util.h"

#include <iphlpapi.h>

#include <cstring>

namespace tovarix {
namespace {

constexpr ULONG kSkipAnycastAndMulticast = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;  // 6

std::optional<IPAddr> decode(const SOCKET_ADDRESS& sa) {
  if (!sa.lpSockaddr) return std::nullopt;
  IPAddr a;
  if (sa.lpSockaddr->sa_family == AF_INET) {
    std::memcpy(a.b.data(), &reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr)->sin_addr, 4);
    return a;
  }
  if (sa.lpSockaddr->sa_family == AF_INET6) {
    a.v6 = true;  // the scope id is the zone, which is dropped
    std::memcpy(a.b.data(), &reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> systemServers() {
  auto buf = adapterQuery([](std::uint8_t* b, unsigned long* size) {
    return GetAdaptersAddresses(AF_UNSPEC, kSkipAnycastAndMulticast, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(b), size);
  });
  if (!buf) return {};
  std::vector<adapterInfo> adapters;
  for (auto* ad = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf->data()); ad; ad = ad->Next) {
    adapterInfo info{static_cast<std::uint32_t>(ad->OperStatus), static_cast<std::uint32_t>(ad->IfType), {}};
    for (auto* d = ad->FirstDnsServerAddress; d; d = d->Next) info.dns.push_back(decode(d->Address));
    adapters.push_back(std::move(info));
  }
  return adapterServers(adapters);
}

}  // namespace tovarix
