#pragma once
// Verdicts about the network drawn from the whole run: a protocol that looks
// blocked or refused, TLS names that look filtered, and what still works.
#include <string>
#include <string_view>
#include <vector>

#include "bench/result.h"

namespace tovarix {

/// What a verdict says about the network.
enum class verdictKind { blocked, refused, filtered };

/// One verdict with the figures its line shows.
struct verdict {
  verdictKind kind = verdictKind::blocked;
  Proto proto = Proto::udp;  // blocked, refused: the protocol
  int failed = 0;       // blocked, refused: targets of proto, all failed that way
  int answered = 0;     // blocked, refused: their resolvers that answered over control
  Proto control = Proto::udp;  // blocked, refused: udp or tcp
  std::string host;     // filtered: the first name reset, in target order
  int otherHosts = 0;   // filtered: further distinct names reset
};

/// The verdicts res supports: blocked and refused in protocol order, then
/// filtered. Empty when no rule holds (see verdicts.cc for the rules).
std::vector<verdict> verdictsOf(const result& res);

/// A verdict's stable id, for records: "blocked/dot", "refused/tcp", "filtered".
std::string verdictId(const verdict& v);

/// The fastest rankable target of a protocol no verdict names; null when vs
/// is empty or nothing else works.
const target* stillWorks(const result& res, const std::vector<verdict>& vs);

/// A protocol with its transport and port ("DoT (TCP 853)", "DNS (UDP 53)");
/// without the port when res's targets of proto differ in it.
std::string wireName(const result& res, Proto proto);

/// The verdict's line in curLang, without bullet.
std::string verdictText(const result& res, const verdict& v);

}  // namespace tovarix
