#include "platform/datagram.h"
#include "platform/route.h"
#include "platform/win32_util.h"

namespace tovarix {

std::string routeSourceAddr(const std::string& ip, int port) {
  auto addr = parseIP(ip);
  if (!addr) return {};
  SockAddr to = sockAddrOf(*addr, static_cast<std::uint16_t>(port));
  // A UDP connect only picks a route; it never blocks, so no time limit is needed.
  win32::startWinsock();
  UniqueFd fd(win32::fdOf(::socket(addr->v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
  if (!fd.valid() || ::connect(win32::sock(fd.get()), static_cast<const sockaddr*>(to.data()), static_cast<int>(to.len)) != 0)
    return {};
  sockaddr_storage local{};
  int len = sizeof local;
  if (::getsockname(win32::sock(fd.get()), reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  const void* src = local.ss_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr);
  return ::inet_ntop(local.ss_family, src, buf, sizeof buf) ? buf : std::string();
}

}  // namespace tovarix
