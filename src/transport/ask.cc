#include "transport/ask.h"

#include "transport/message.h"

namespace tovarix {

answer ask(client* c, Proto proto, const Context& ctx, const question& q, Nanos timeout) {
  answer out;
  if (!c) {
    out.err = Err("no client");
    return out;
  }
  // DoQ requires ID 0 (RFC 9250); everything else gets a random one.
  std::uint16_t id = 0;
  if (proto != Proto::doq) {
    auto r = randId();
    if (!r) {
      out.err = r.error();
      return out;
    }
    id = *r;
  }
  auto query = newQuery(q.name, q.type, id);
  if (!query) {
    out.err = query.error();
    return out;
  }

  // The caller's cancel signal with the query's deadline. exchange returns
  // before ask does and keeps nothing of the context, so a cancel signal of
  // its own (an eventfd to make, fire and close per query) would add nothing.
  auto ex = c->exchange(ctx.withTimeout(timeout), *query);
  if (!ex) {
    // Failures the client did not place happened during the query.
    out.err = atStep(ex.error(), FailStep::query);
    return out;
  }

  out.rtt = ex->rtt;
  out.wait = ex->wait;
  auto parsed = parseReply(*query, ex->reply);
  if (!parsed) {
    out.err = parsed.error();
    return out;
  }
  out.rcode = parsed->rcode;
  out.ad = parsed->ad;
  out.addrs = std::move(parsed->addrs);
  out.texts = std::move(parsed->texts);
  return out;
}

}  // namespace tovarix
