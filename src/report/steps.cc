#include "report/steps.h"

#include "bench/stats.h"
#include "report/rank.h"
#include "ui/catalog.h"

namespace tovarix {

std::vector<hsStep> handshakeSteps(const Handshake& h) {
  std::vector<hsStep> out;
  for (const hsStep s : {hsStep{"tcp", h.tcp}, hsStep{"tls", h.tls}, hsStep{"quic", h.quic}, hsStep{"retry", h.retry}})
    if (s.d >= 0) out.push_back(s);
  return out;
}

std::string stepsText(const Handshake& h) {
  std::string out;
  for (const hsStep& s : handshakeSteps(h)) {
    if (!out.empty()) out += " + ";
    out += std::string(s.name) + " " + fmtMS(s.d);
  }
  return out;
}

std::string distanceText(const target& t) {
  if (t.netRtt < 0) return "";
  const Nanos own = resolverTime(t);
  if (own < 0) return T("v_network", fmtMS(t.netRtt));
  return T("v_split", fmtMS(t.netRtt), fmtMS(own));
}

}  // namespace tovarix
