/*
 * Asks a target for the list's test names and reads its features from the replies; a failed query
 * leaves the fields it would set unchanged.
 */
#include "bench/checks.h"

#include "platform/ip.h"
#include "transport/ask.h"
#include "transport/message.h"

namespace tovarix {
namespace {

constexpr std::string_view kECSPrefix = "edns0-client-subnet";

void checkDNSSEC(const Context& ctx, const list& l, target& t, Nanos timeout, queryLog* log) {
  const logPlace at{log, queryPhase::check};
  answer bad = askLogged(at, t, ctx, {l.Checks.Bad, kTypeA}, timeout);
  if (!bad.ok()) return;
  answer good = askLogged(at, t, ctx, {l.Checks.Good, kTypeA}, timeout);
  if (!good.ok()) return;
  // SERVFAIL on Bad with AD on Good gives 1; a Bad name that resolves gives 0, even with AD set on
  // Good.
  t.dnssec = (bad.rcode == kRcodeServFail && good.ad) ? 1 : 0;
}

void checkECS(const Context& ctx, const list& l, target& t, Nanos timeout, queryLog* log) {
  answer a = askLogged({log, queryPhase::check}, t, ctx, {l.Checks.ECS, kTypeTXT}, timeout);
  if (!a.ok() || a.texts.empty()) return;
  // A TXT reply settles ecs at 0 until a text with the prefix raises it; the last address text
  // wins.
  t.ecs = 0;
  for (const auto& text : a.texts) {
    if (text.compare(0, kECSPrefix.size(), kECSPrefix) == 0) t.ecs = 1;
    else if (parseIP(text)) t.egress = text;
  }
}

}  // namespace

void checkTarget(const Context& ctx, const list& l, target& t, Nanos timeout, queryLog* log) {
  checkDNSSEC(ctx, l, t, timeout, log);
  checkECS(ctx, l, t, timeout, log);
}

}  // namespace tovarix
