#pragma once
// A target's wire figures as the reports show them: the handshake by step and
// the split of the median into the network's part and the resolver's.
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "roster/target.h"

namespace tovarix {

/// One step of a handshake: its fixed label ("tcp", "tls", "quic", "retry")
/// and its time.
struct hsStep {
  std::string_view name;
  Nanos d = 0;
};

/// The steps that are part of h's protocol, in the order tcp, tls, quic,
/// retry; empty when no step is known (UDP, or a handshake not timed by step).
std::vector<hsStep> handshakeSteps(const Handshake& h);

/// The steps joined, in ms without unit: "tcp 12.1 + tls 12.5"; empty
/// without steps.
std::string stepsText(const Handshake& h);

/// "network 12.1 ms, resolver 0.4 ms" in the current language, only
/// "network 12.1 ms" without a median; empty when the network's round trip
/// is unknown.
std::string distanceText(const target& t);

}  // namespace tovarix
