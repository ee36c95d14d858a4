#include "transport/new_client.h"

#include "transport/doh3_client.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/stream_client.h"
#include "transport/udp_client.h"

namespace tovarix {

std::unique_ptr<client> newClient(const target& t) {
  const std::string addr = joinAddr(t.ip, t.port());
  if (t.proto == "tcp") return std::make_unique<streamClient>(addr, "");
  if (t.proto == "udp") return std::make_unique<udpClient>(addr);
  if (t.proto == "doh") return newDoH(t.url, addr, t.host);
  if (t.proto == "doh3") return newDoH3(t.url, addr, t.host);
  if (t.proto == "dot") return std::make_unique<streamClient>(addr, t.host);
  return newDoQ(addr, t.host);
}

}  // namespace tovarix
