#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/datagram.h"
#include "platform/ip.h"
#include "platform/sock_headers.h"

namespace tovarix {

SockAddr sockAddrOf(const IPAddr& ip, std::uint16_t port) {
  SockAddr out;
  if (!ip.v6) {
    auto* v4 = static_cast<sockaddr_in*>(out.data());
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, ip.b.data(), 4);
    out.len = sizeof(sockaddr_in);
    return out;
  }
  auto* v6 = static_cast<sockaddr_in6*>(out.data());
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  std::memcpy(&v6->sin6_addr, ip.b.data(), 16);
  out.len = sizeof(sockaddr_in6);
  return out;
}

Result<SockAddr> parseSockAddr(const std::string& addr) {
  std::string host, port;
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find("]:");
    if (close == std::string::npos) return Err("address " + addr + ": missing port");
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return Err("address " + addr + ": missing port");
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  char* end = nullptr;
  errno = 0;
  unsigned long p = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || errno != 0 || p > 65535)
    return Err("address " + addr + ": invalid port");
  auto ip = parseIP(host);
  if (!ip) return Err("address " + addr + ": not a numeric IP address");
  return sockAddrOf(*ip, static_cast<std::uint16_t>(p));
}

}  // namespace tovarix
