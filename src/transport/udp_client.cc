#include "transport/udp_client.h"

#include <algorithm>
#include <array>

#include "platform/net.h"
#include "transport/errors.h"

namespace tovarix {
namespace {

constexpr std::size_t kDatagramBuf = 4096;
constexpr std::size_t kIdLen = 2;

}  // namespace

void udpClient::close() {
  std::lock_guard lock(mu_);
  conn_.reset();
}

Result<Handshake> udpClient::connect(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (conn_.valid()) return Handshake{};
  auto fd = sharedDialer().dialUDP(ctx, addr_);
  if (!fd) return fd.error();
  conn_ = std::move(*fd);
  return Handshake{};
}

Result<Exchanged> udpClient::exchange(const Context& ctx, const Bytes& query) {
  if (auto c = connect(ctx); !c) return c.error();
  std::lock_guard lock(mu_);
  if (!conn_.valid()) return withFail(Err("udp " + addr_ + ": connection closed"), FailStep::query, FailKind::other);

  // The clock starts just before the send call and stops at the reply's
  // arrival as the kernel stamped it.
  const Nanos start = monoNow();
  if (auto st = sendAll(ctx, conn_.get(), query.data(), query.size()); !st)
    return atStep(wrapError("write udp " + addr_, st.error()), FailStep::query);

  std::array<std::uint8_t, kDatagramBuf> buf;
  for (;;) {
    // The reply is hardly ever there yet: waiting first spares a read that
    // finds nothing, and each system call counts at loopback round trips.
    // A port that is closed answers with ICMP, which shows here: query/refused.
    if (auto st = waitFd(ctx, conn_.get(), waitFor::read); !st)
      return atStep(wrapError("read udp " + addr_, st.error()), FailStep::query);
    Arrival when;
    auto n = recvStamped(ctx, conn_.get(), buf.data(), buf.size(), when);
    if (!n) return atStep(wrapError("read udp " + addr_, n.error()), FailStep::query);
    // Too short to carry an ID, or the late answer to an earlier query.
    if (*n < kIdLen) continue;
    if (query.size() >= kIdLen && (buf[0] != query[0] || buf[1] != query[1])) continue;
    return Exchanged{Bytes(buf.begin(), buf.begin() + *n), std::max<Nanos>(0, when.when() - start), when.waited()};
  }
}

}  // namespace tovarix
