#pragma once
// A crowd of DNS resolvers for discovery tests and benchmarks: one server
// answering on many loopback addresses at once, each address with its own
// latency, loss and kind of behaviour.
//
// The truth. Every member's reply time is drawn from a configured
// distribution: X = base + U x jitter (U uniform in [0, 1)), multiplied by
// tailMul with chance tailP (sometimesSlow: for slowRun of every slowEvery
// queries instead), and lost with chance loss. trueMedian() is the median of
// that distribution with a loss counted as infinitely slow: what a perfect
// race would measure, before the kernel and the scheduler add their share.
// It is the configured median, not one measured from the server.
//
// Two ways to listen:
//  - one UDP and one TCP socket per address (some hundreds of addresses in
//    the default namespace, 127.77.x.y);
//  - wildcard: one UDP socket on 0.0.0.0 with IP_PKTINFO, replying from the
//    address each query was sent to, and one TCP listener whose accepted
//    sockets name the asked address. It takes the port from every address
//    of the machine, so only inside a network namespace of its own
//    (ip netns exec), where all of 127.0.0.0/8 is local once lo is up.
// TCP replies are never lost (the stream would resend) but are delayed the
// same way; silent members accept connections and never reply.
// IPv4 only. The truth and the generator are portable (crowd_server.cc);
// the server is POSIX only (crowd_server_posix.cc).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "roster/list.h"

namespace tovarix::testing {

/// How a member treats queries.
enum class crowdKind {
  answers,        // honest: an address, NXDOMAIN for names under nxUnder
  silent,         // never replies
  refused,        // replies REFUSED
  servfail,       // replies SERVFAIL
  nxRewrite,      // answers an address even for names that do not exist
  sometimesSlow,  // honest, but slowRun of every slowEvery queries are tailMul x slower
};

/// The kind's name, for messages.
const char* kindName(crowdKind k);

/// One address of the crowd and its behaviour.
struct crowdMember {
  std::string ip;                // IPv4 loopback address
  crowdKind kind = crowdKind::answers;
  Nanos base = kMillisecond;     // fastest reply
  Nanos jitter = 0;              // plus up to this, uniformly
  double tailP = 0;              // heavy tail: with this chance the reply ...
  double tailMul = 1;            // ... takes this many times longer
  double loss = 0;               // chance a query gets no reply
  int slowEvery = 0;             // sometimesSlow: per this many queries ...
  int slowRun = 0;               // ... the last this many are slow
  int answerOctet = 1;           // the answer is 192.0.2.answerOctet
};

/// The median of the member's configured reply time, a loss counting as
/// infinitely slow; kLost for silent members and those losing half or more.
Nanos trueMedian(const crowdMember& m);

/// One reply time of member m for its query number `query` (from 0), from
/// three uniform draws in [0, 1): lost, spread, tail. kLost when there is no
/// reply; a stream query is never lost. What the server sleeps before
/// replying.
Nanos drawReply(const crowdMember& m, std::size_t query, double lost, double spread, double tail, bool stream);

/// Whether more than 1 in 20 of the member's replies (lost ones included)
/// take more than 3x its true median: the assumption the screening cut
/// rests on does not hold for it.
bool breaksTailRule(const crowdMember& m);

/// A whole crowd and how it listens.
struct crowdConfig {
  std::vector<crowdMember> members;
  std::uint16_t port = 53;
  bool wildcard = false;  // see above: only in a network namespace of its own
  bool tcp = true;
  std::uint64_t seed = 1;
  // Names strictly under one of these do not exist: honest members answer
  // NXDOMAIN for them, nxRewrite members an address.
  std::vector<std::string> nxUnder = {"nx.lab.test.", "www.lab.test."};
};

/// Shares and shape of a generated crowd.
struct crowdOptions {
  int top = 10;                     // the K the crowd is made to test
  Nanos best = 8 * kMillisecond;    // the fastest median
  double silentShare = 0.15;
  double refusedShare = 0.08;
  double servfailShare = 0.02;
  double nxRewriteShare = 0.04;
  double sometimesSlowShare = 0.03;
  double heavyTailShare = 0.05;     // answering members that break the tail rule
  std::string firstIp = "127.77.1.1";
};

/// A realistic crowd of n members from seed: a top band of `top` members
/// near the best median, a near-tie and an exact tie at the top-th place,
/// most members several times slower, heavy tails (one in the top band),
/// losses, and the bad kinds in the given shares, on consecutive addresses
/// from firstIp in a seeded order. Deterministic.
crowdConfig makeCrowd(std::size_t n, std::uint64_t seed, const crowdOptions& opts = {});

/// The indices of the members with the `top` smallest true medians,
/// fastest first (ties by index); only honest members count (answers,
/// sometimesSlow), and only those with a finite median.
std::vector<std::size_t> trueTop(const crowdConfig& c, int top);

/// The crowd's members as discovery candidates, one plain resolver each in
/// member order (id "c<index>"), with the lab's popular names and NX zone.
list crowdCandidates(const crowdConfig& c);

/// Moves the calling thread (not the process) into a network namespace of
/// its own with lo up, so a wildcard crowd can be started from a test:
/// sockets and threads made by this thread afterwards live there. Needs
/// root; the error names the call that failed.
Status enterOwnNetns();

/// The server. Delays run on one timer thread, so a slow member never holds
/// up another; TCP connections get a thread each. Replies are a
/// deterministic function of the seed and each member's query order.
class CrowdServer {
 public:
  /// Listens on every member's address; an error names what failed.
  static Result<std::unique_ptr<CrowdServer>> start(crowdConfig cfg);
  ~CrowdServer();
  CrowdServer(const CrowdServer&) = delete;
  CrowdServer& operator=(const CrowdServer&) = delete;

  const crowdConfig& config() const;
  /// Queries member i received so far, UDP and TCP.
  std::size_t queries(std::size_t i) const;
  /// Queries that named no member's address (wildcard only).
  std::size_t strays() const;

 private:
  struct impl;
  explicit CrowdServer(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

}  // namespace tovarix::testing
