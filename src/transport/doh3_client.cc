#include "transport/doh3_client.h"

namespace tovarix {

namespace {

// Placeholder until the HTTP/3 client lands: every connect fails.
class doh3Client final : public client {
 public:
  void close() override {}
  Result<Handshake> connect(const Context&) override { return Err("DoH3 is not built in"); }
  Result<Exchanged> exchange(const Context&, const Bytes&) override { return Err("DoH3 is not built in"); }
};

}  // namespace

std::unique_ptr<client> newDoH3(const std::string&, const std::string&, const std::string&) {
  return std::make_unique<doh3Client>();
}

}  // namespace tovarix
