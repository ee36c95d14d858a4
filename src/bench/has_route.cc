/*
 * Judges whether a family reaches the internet by the source address the system picks for a public
 * destination.
 */
#include "bench/has_route.h"

#include "platform/ip.h"
#include "platform/route.h"

namespace tovarix {
namespace {

// Google's public resolver: only used to make the system pick a route.
constexpr const char* kRouteProbe4 = "8.8.8.8";
constexpr const char* kRouteProbe6 = "2001:4860:4860::8888";
constexpr int kRouteProbePort = 53;

}  // namespace

bool systemHasRoute(bool v6) {
  auto local = parseIP(routeSourceAddr(v6 ? kRouteProbe6 : kRouteProbe4, kRouteProbePort));
  // An empty address does not parse, so it counts as no route.
  if (!local) return false;
  const IPAddr a = local->unmapped();
  if (!a.v6) return a.b[0] != 127 && !(a.b[0] == 169 && a.b[1] == 254);
  bool loopback = true;
  for (int i = 0; i < 15; ++i) loopback = loopback && a.b[i] == 0;
  loopback = loopback && a.b[15] == 1;
  // The mask keeps the top two bits, matching fe80::/10: febf passes, fec0 does not.
  const bool linkLocal = a.b[0] == 0xfe && (a.b[1] & 0xc0) == 0x80;
  return !loopback && !linkLocal;
}

}  // namespace tovarix
