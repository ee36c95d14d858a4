#include <cerrno>
#include <cstdlib>

#include "platform/datagram.h"
#include "platform/ip.h"

namespace tovarix {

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
