#include "transport/tcp_wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/net.h"
#include "transport/stamped_socket.h"

namespace tovarix {
namespace {

// Holds a typical reply with its length prefix in one read.
constexpr std::size_t kTcpReadBuf = 4096;

// Reads through a small buffer, so that the length prefix and the message of
// a reply come in with one read.
class tcpWire final : public wireConn {
 public:
  explicit tcpWire(UniqueFd fd) : sock_(std::move(fd)) {}
  Status write(const Context& ctx, const std::uint8_t* data, std::size_t n) override {
    replyDue_ = true;
    return sock_.send(ctx, data, n);
  }
  Result<std::size_t> read(const Context& ctx, std::uint8_t* buf, std::size_t n) override {
    if (pos_ == end_) {
      // Right after a query its reply cannot be there yet: waiting first
      // spares a read that finds nothing.
      if (replyDue_) {
        replyDue_ = false;
        if (auto st = waitFd(ctx, sock_.fd(), waitFor::read); !st) return st.error();
      }
      // A long message goes straight to the caller's buffer.
      if (n >= buf_.size()) return sock_.recv(ctx, buf, n);
      auto got = sock_.recv(ctx, buf_.data(), buf_.size());
      if (!got) return got.error();
      pos_ = 0;
      end_ = *got;
      if (end_ == 0) return std::size_t{0};
    }
    const std::size_t k = std::min(n, end_ - pos_);
    std::memcpy(buf, buf_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Nanos lastSent() const override { return sock_.lastSent(); }
  Nanos lastArrival() const override { return sock_.last().readAt < 0 ? -1 : sock_.last().when(); }
  Nanos lastWait() const override { return sock_.last().waited(); }
  std::string alpn() const override { return {}; }

 private:
  stampedSocket sock_;
  std::array<std::uint8_t, kTcpReadBuf> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool replyDue_ = false;
};

}  // namespace

std::unique_ptr<wireConn> newTcpWire(UniqueFd fd) { return std::make_unique<tcpWire>(std::move(fd)); }

}  // namespace tovarix
