#include "transport/new_client.h"

#include "transport/doh3_client.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/stream_client.h"
#include "transport/udp_client.h"

namespace tovarix {

std::unique_ptr<client> newClient(std::string_view proto, const std::string& addr, const std::string& host,
                                  const std::string& url) {
  if (proto == "tcp") return std::make_unique<streamClient>(addr, "");
  if (proto == "udp") return std::make_unique<udpClient>(addr);
  if (proto == "doh") return newDoH(url, addr, host);
  if (proto == "doh3") return newDoH3(url, addr, host);
  if (proto == "dot") return std::make_unique<streamClient>(addr, host);
  return newDoQ(addr, host);
}

}  // namespace tovarix
