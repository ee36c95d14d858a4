#include "transport/framing.h"

namespace tovarix {
namespace {

// Reads exactly n bytes; "EOF" when the stream ends before the first one,
// "unexpected EOF" when it ends part way.
Status readFull(const Context& ctx, streamIO& r, std::uint8_t* buf, std::size_t n, bool first) {
  std::size_t got = 0;
  while (got < n) {
    auto k = r.read(ctx, buf + got, n - got);
    if (!k) return k.error();
    if (*k == 0) return withFail(Err(first && got == 0 ? "EOF" : "unexpected EOF"), FailStep::none, FailKind::closed);
    got += *k;
  }
  return {};
}

}  // namespace

Bytes frameMessage(const Bytes& msg) {
  if (msg.size() > kMaxFramed) return {};
  Bytes out;
  out.reserve(msg.size() + 2);
  out.push_back(static_cast<std::uint8_t>(msg.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(msg.size()));
  out.insert(out.end(), msg.begin(), msg.end());
  return out;
}

Status writeFramed(const Context& ctx, streamIO& w, const Bytes& msg) {
  if (msg.size() > kMaxFramed) return Err("message too long for framing");
  Bytes framed = frameMessage(msg);
  return w.write(ctx, framed.data(), framed.size());
}

Result<Bytes> readFramed(const Context& ctx, streamIO& r) {
  std::uint8_t len[2];
  if (auto st = readFull(ctx, r, len, sizeof len, true); !st) return st.error();
  Bytes msg(static_cast<std::size_t>(len[0] << 8 | len[1]));
  if (auto st = readFull(ctx, r, msg.data(), msg.size(), false); !st) return st.error();
  return msg;
}

}  // namespace tovarix
