#pragma once
// Every query a run sent, one compact row each, kept only when a report asks
// for them. Texts live once in a table; rows hold their indices.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "roster/target.h"
#include "transport/ask.h"

namespace tovarix {

/// Which part of the run sent a query; edge rows are the edge check's TCP
/// connects to the addresses the answers gave.
enum class queryPhase : std::uint8_t { connect, warmup, cached, uncached, check, edge };

/// The phase's name in reports: "connect", "warmup", "cached", "uncached", "check", "edge".
std::string_view phaseName(queryPhase p);

/// One query (or one handshake, or one edge connect). Texts are indices into
/// the log's table, kNoText for none; numbers are fixed-width so a row stays
/// small. An edge row's target is the first that was given its address, its
/// name that target's edge name, its rtt the SYN round trip; the address is
/// the target's, found by that name (edgeHopNamed).
struct queryRow {
  static constexpr std::uint32_t kNoText = 0xFFFFFFFF;
  static constexpr std::uint16_t kNoRound = 0;
  static constexpr std::int32_t kNoWait = -1;
  Nanos start = 0;      // from the run's start
  Nanos rtt = 0;        // round trip or handshake; 0 when nothing came back
  std::uint32_t target = 0;  // position in the result's targets
  std::uint32_t name = kNoText;
  std::uint32_t error = kNoText;
  std::int32_t waitUs = kNoWait;   // how long the reply waited to be read, in µs; kNoWait without a stamp
  std::uint16_t round = kNoRound;  // 1-based in the rounds, kNoRound elsewhere
  std::uint16_t rcode = 0;
  std::uint16_t addrs = 0;
  // Three small fields share one byte so that the row stays at 40 bytes.
  queryPhase phase : 3 = queryPhase::connect;
  bool answered : 1 = false;        // rcode and addrs are meaningful
  FailStep failStep : 4 = FailStep::none;  // with an error: where it happened
  FailKind failKind = FailKind::none;      // and what it was
};

/// The rows of one run. add is safe from many tasks at once; the reports
/// read the rows only after the run has returned.
class queryLog {
 public:
  /// targets in the result's order; start is the run's start (monoNow);
  /// room for expectedRows is made at once, so the rows never move while a
  /// run of the expected size records.
  queryLog(const std::vector<const target*>& targets, Nanos start, std::size_t expectedRows = 0);

  /// Where in the run a query was asked.
  struct slot {
    queryPhase phase = queryPhase::check;
    std::uint16_t round = queryRow::kNoRound;
  };
  /// Records a query of t that began at began (monoNow) and ended with a.
  void add(const target& t, slot at, std::string_view name, Nanos began, const answer& a);
  /// Records t's handshake: hs on success, or the error that ended it.
  void addConnect(const target& t, Nanos began, Nanos hs, const Error* err);
  /// Records one edge connect to the address t's edge name gave: its SYN
  /// round trip syn, or the error that ended it.
  void addEdge(const target& t, std::string_view name, Nanos began, Nanos syn, const Error* err);

  const std::vector<queryRow>& rows() const { return rows_; }
  /// The text at index i of the table (name or error).
  std::string_view text(std::uint32_t i) const { return texts_[i]; }

 private:
  std::uint32_t intern(std::string_view s);  // under mu_
  std::uint32_t append(std::string_view s);  // under mu_; for texts seen once
  std::uint32_t indexOf(const target& t) const;
  // A connect: a handshake, or an edge connect to the address of name.
  void addSetUp(const target& t, queryPhase phase, std::string_view name, Nanos began, Nanos took, const Error* err);

  std::mutex mu_;
  Nanos start_;
  std::unordered_map<const target*, std::uint32_t> index_;
  std::vector<queryRow> rows_;
  std::deque<std::string> texts_;  // stable addresses for the views below
  std::unordered_map<std::string_view, std::uint32_t> known_;
};

/// The edge hop of t named name (a list's edge names are distinct, and the
/// baseline is none of them); null when t has none.
const edgeHop* edgeHopNamed(const target& t, std::string_view name);

/// Where a query goes in the log: none, or a phase and round of one.
struct logPlace {
  queryLog* log = nullptr;
  queryPhase phase = queryPhase::check;
  std::uint16_t round = queryRow::kNoRound;
};

/// ask, recorded at its place in the log when there is one. The clock is
/// read before and after ask, outside the timed exchange.
answer askLogged(const logPlace& at, const target& t, const Context& ctx, const question& q, Nanos timeout);

}  // namespace tovarix
