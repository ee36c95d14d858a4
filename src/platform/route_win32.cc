#include "platform/datagram.h"
#include "platform/net.h"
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
  auto local = localIP(fd.get());
  return local ? *local : std::string();
}

}  // namespace tovarix
