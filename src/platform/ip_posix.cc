#include <arpa/inet.h>

#include <cstring>

#include "platform/ip.h"

namespace tovarix {

std::optional<IPAddr> parseIP(std::string_view text) {
  std::string s(text);
  IPAddr a;
  if (inet_pton(AF_INET, s.c_str(), a.b.data()) == 1) return a;
  a.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), a.b.data()) == 1) return a;
  return std::nullopt;
}

std::string ipText(const IPAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.b.data(), buf, sizeof buf);
  return buf;
}

}  // namespace tovarix
