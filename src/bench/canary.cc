/*
 * Sends three plain DNS probes at once to one address, random names over UDP and TCP and a fixed
 * name over UDP, and derives two flags from which were answered.
 */
#include "bench/canary.h"

#include <atomic>
#include <thread>

#include "core/build_settings.h"
#include "roster/target.h"
#include "transport/ask.h"
#include "transport/message.h"
#include "transport/new_client.h"

namespace tovarix {
namespace {

// One probe: positive when any reply that matches the query arrives.
bool probe(const Context& ctx, Proto proto, const std::string& addr, const std::string& name, Nanos timeout) {
  destination d;
  d.proto = proto;
  d.ip = addr;
  auto c = newClient(d);
  const bool answered = ask(c.get(), proto, ctx, question{name, kTypeA}, timeout).ok();
  c->close();
  return answered;
}

std::string nxName(const list& l) {
  auto label = randLabel();
  return (label ? *label : std::string("tovarix-canary")) + "." + l.NXZone;
}

}  // namespace

canaryResult canary(const Context& ctx, const list& l, bool v6, Nanos timeout) {
  const std::string addr(v6 ? probeAddr6 : probeAddr4);
  std::atomic<bool> udp{false}, tcp{false}, known{false};
  const std::string udpName = nxName(l), tcpName = nxName(l);
  std::thread a([&] { udp = probe(ctx, Proto::udp, addr, udpName, timeout); });
  std::thread b([&] { tcp = probe(ctx, Proto::tcp, addr, tcpName, timeout); });
  std::thread c([&] { known = probe(ctx, Proto::udp, addr, std::string(injectName), timeout); });
  // The threads write to locals by reference, so join all three before reading the flags or
  // returning.
  a.join();
  b.join();
  c.join();
  canaryResult r;
  r.intercepted = udp || tcp;
  // The fixed name counts only when both random names went unanswered: known alone gives injected,
  // known with udp gives intercepted and not injected.
  r.injected = !r.intercepted && known;
  return r;
}

}  // namespace tovarix
