#pragma once
// One run as it is kept: a plain value holding every field of the result
// that reports read, and what the run driver knows beside it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/origin.h"
#include "bench/result.h"
#include "history/network_key.h"
#include "roster/list.h"
#include "roster/target.h"
#include "transport/proto.h"

namespace tovarix {

/// One target: its resolver as far as a set-up hint needs it, where its
/// queries went, and everything measured there.
struct targetRecord {
  std::string resolverId, name, group, cc, site;
  std::vector<std::string> udp, udp6;  // the resolver's plain addresses
  std::optional<endpoint> ep;          // its endpoint of this protocol (DoH's for DoH3); none for UDP/TCP
  Proto proto = Proto::udp;
  std::string ip, host, url, ownPort;
  measurements m;  // samples included
};

/// One run. The query log (result.queries) is not kept: it is a trace for
/// one report, larger than everything else together.
struct runRecord {
  std::int64_t id = 0;     // the store's; 0 until stored
  std::int64_t at = 0;     // wall time, seconds since 1970 UTC
  int hour = 0;            // local time of day (0-23) at the time of the run
  int weekday = 0;         // local weekday, 0 = Sunday
  std::string version;     // the program's
  std::string options;     // the run's options as text
  std::string fam;         // "IPv4" or "IPv6"
  networkKey network;
  bool busySaid = false;               // the report warned that the machine was busy
  std::vector<std::string> verdicts;   // the summary's verdict ids
  bool failed = false;                 // the network failed as a whole
  bool intercept = false;
  bool inject = false;
  std::vector<std::string> names;
  std::optional<Origin> from;
  busyness busy;  // its waits sorted: they come in no order
  std::vector<targetRecord> targets;   // in the result's order
  bool thinned = false;  // read back after its samples were pruned: figures only
};

/// What the caller knows of a run besides its result.
struct recordFacts {
  std::int64_t at = 0;  // wall time (UTC seconds); 0: now
  std::string version;
  std::string options;
  bool busySaid = false;
  std::vector<std::string> verdicts;
  bool failed = false;  // also set by recordOf when no target is up
  std::vector<std::string> ownServers;  // the machine's DNS servers, for the network key without an origin
};

/// The record of res: every target's fields copied, the local hour and
/// weekday of facts.at, the network from the origin or the own servers.
/// Failed (the network failed as a whole) when facts say so, when no target
/// is up, or when only the machine's own resolvers are.
runRecord recordOf(const result& res, const recordFacts& facts);

/// A result rebuilt from a record, and the resolvers its targets point to.
/// The targets have no clients. Moving it keeps the pointers valid.
struct rebuiltRun {
  std::vector<std::unique_ptr<resolver>> resolvers;  // one per resolver id, in first-seen order
  result res;
};

/// The result rec was made of, for the reports: targets of one resolver id
/// share one resolver, which carries the endpoints all of them name.
rebuiltRun resultOf(const runRecord& rec);

}  // namespace tovarix
