#include "transport/new_client.h"

#include "transport/doh3_client.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/stream_client.h"
#include "transport/udp_client.h"

namespace tovarix {

std::unique_ptr<client> newClient(Proto proto, const std::string& addr, const std::string& host,
                                  const std::string& url) {
  switch (proto) {
    case Proto::udp: return std::make_unique<udpClient>(addr);
    case Proto::tcp: return std::make_unique<streamClient>(addr, "");
    case Proto::dot: return std::make_unique<streamClient>(addr, host);
    case Proto::doh: return newDoH(url, addr, host);
    case Proto::doh3: return newDoH3(url, addr, host);
    case Proto::doq: break;
  }
  return newDoQ(addr, host);
}

}  // namespace tovarix
