#pragma once
// Discovery: the fastest few of thousands of candidate resolvers, found by
// screening every candidate, cutting the obviously slow and racing the rest.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "roster/list.h"
#include "transport/proto.h"

namespace tovarix {

/// Why a candidate left at the screen. Stable ids (`exclusionId`) name them
/// in JSON; the summary words them.
enum class exclusion : std::uint8_t {
  noAnswer,   // nothing came back, also after one retry
  refused,    // REFUSED
  servfail,   // SERVFAIL
  rewrite,    // an address for a name that does not exist
  badReply,   // a reply that did not parse or did not match the query
  tls,        // the encrypted connection failed (counted by step and kind too)
  noAddress,  // the host of an encrypted candidate did not resolve
  notScreened,  // the budget ran out (or the run was interrupted) before it was asked
};
inline constexpr exclusion kExclusions[] = {exclusion::noAnswer, exclusion::refused, exclusion::servfail,
                                            exclusion::rewrite,  exclusion::badReply, exclusion::tls,
                                            exclusion::noAddress, exclusion::notScreened};
/// "no_answer", "refused", "servfail", "rewrite", "bad_reply", "tls", "no_address", "not_screened".
std::string_view exclusionId(exclusion e);

/// Where a candidate ended.
enum class stage : std::uint8_t { excluded, cut, eliminated, finalist };

/// One candidate's standing at the end, for the reports.
struct standing {
  const resolver* r = nullptr;  // the candidate, shared with the source's list
  Proto proto = Proto::udp;
  std::string address;  // the address asked ("ip" or "ip:port")
  stage where = stage::excluded;
  exclusion why = exclusion::noAnswer;  // when excluded
  Nanos median = -1;                    // of its popular-name samples; -1 with none
  Nanos lo = -1, hi = -1;               // the race's interval for the median; -1 outside the race
  std::int64_t samples = 0;             // popular-name replies it gave
  std::int64_t round = 0;               // the race round it left in (eliminated)
};

/// Why the race stopped.
enum class raceStop : std::uint8_t {
  separated,    // only the top K were left
  equivalent,   // those left are alike within the stated margin
  cap,          // every contender gave as many replies as it may
  budget,       // the time ran out
  interrupted,  // cancelled
};
/// "separated", "equivalent", "cap", "budget", "interrupted".
std::string_view raceStopId(raceStop s);

/// The discovery's own figures.
struct discovery {
  std::int64_t candidates = 0;
  std::int64_t unsupported = 0;  // the source's entries of a kind not measured (DNSCrypt, relays)
  std::int64_t unreadable = 0;   // the source's lines that did not parse
  std::int64_t answered = 0;  // passed the screen
  std::int64_t queries = 0;   // every query sent, retries included
  Nanos elapsed = 0;
  std::int64_t raced = 0;     // entered the race (passed the screen and the cut)
  std::int64_t rounds = 0;    // race rounds run
  raceStop stopped = raceStop::cap;
  bool interrupted = false;   // cancelled: the figures are what was learned so far
  std::map<exclusion, std::int64_t> excluded;
  std::map<std::string, std::int64_t> tlsFailures;  // "step/kind" -> count
  std::vector<standing> finalists;                  // best first
  std::vector<standing> others;                     // everyone else, in source order

  /// The finalists are told apart at the stated confidence.
  bool separated() const { return stopped == raceStop::separated || stopped == raceStop::equivalent; }
};

/// How a discovery runs. Every bound is the politeness or safety rule the
/// option of the same name states.
struct discoverOpts {
  std::int64_t top = 10;
  Nanos budget = 180 * kSecond;         // the whole discovery, screen and race
  double rate = 500;                    // queries per second, overall
  std::int64_t newPerMinute = 5000;     // first queries to a new destination
  Nanos timeout = 2 * kSecond;          // one query
  double delta = 0.05;                  // the chance of losing a true top-K member
  std::int64_t maxRaceSamples = 32;     // race samples per candidate
  std::int64_t workers = 256;           // queries in flight at most (one per candidate)
  bool v6 = false;
  bool bruteForce = false;  // no cut and no elimination: every answering candidate, maxRaceSamples rounds
  std::vector<std::string> names;       // popular names
  std::string nxZone;                   // random names go under it
};

/// What the progress display shows while a discovery runs.
struct discoverStatus {
  enum class phase : std::uint8_t { screen, race } at = phase::screen;
  std::int64_t screened = 0;
  std::int64_t candidates = 0;
  std::int64_t survivors = 0;  // answered so far while screening; still in while racing
  std::int64_t round = 0;
  std::int64_t roundCap = 0;   // the race's sample cap
};
using discoverProgressFn = std::function<void(const discoverStatus&)>;

/// Screens every resolver of cands (each over its one protocol: UDP for an
/// address, the stamp's for a stamp), cuts and races; returns the finalists
/// and what happened to everyone else. Never fails as a whole; cancelling
/// ctx ends it at once with what was learned. cands must outlive the result.
discovery discover(const Context& ctx, const list& cands, const discoverOpts& opts,
                   const discoverProgressFn& progress);

}  // namespace tovarix
