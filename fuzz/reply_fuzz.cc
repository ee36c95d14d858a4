// Feeds arbitrary bytes to parseReply as the reply to a fixed query, and
// also as a query with a reply made from its own prefix, so both header
// paths see hostile input.
#include <cstddef>
#include <cstdint>

#include "transport/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarix;
  static const Bytes query = *newQuery("www.lab.test", kTypeA, 0x1234);
  Bytes input(data, data + size);
  // Give most inputs the query's ID and QR so the walk past the header runs.
  Bytes reply = input;
  if (reply.size() >= 3) {
    reply[0] = query[0];
    reply[1] = query[1];
    reply[2] |= 0x80;
  }
  auto r = parseReply(query, reply);
  if (r) {
    for (const auto& a : r->addrs) (void)a.size();
  }
  (void)parseReply(input, input);
  (void)parseReply(input, reply);
  return 0;
}
