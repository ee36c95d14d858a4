/*
 * Turns queries, handshakes and edge connects into fixed-width rows, appended under one mutex.
 * Names and error texts go into a shared table and the rows carry their indices. What needs no
 * shared state is worked out before the lock is taken, so tasks contend only for the table and the
 * rows. askLogged joins this to ask, and records nothing when its place has no log.
 */
#include "bench/query_log.h"

#include <algorithm>
#include <limits>

namespace tovarix {

namespace {

constexpr Nanos kMicrosecond = 1000;

// Saturates at 65535, where a plain cast would wrap 65536 to 0.
std::uint16_t clamp16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint16_t>::max()));
}

// Whole µs in 32 bits: over half an hour, far beyond any query's timeout.
std::int32_t waitMicros(Nanos wait) {
  // A wait of 999 ns divides down to 0, which stays distinct from the -1 of kNoWait.
  if (wait < 0) return queryRow::kNoWait;
  return static_cast<std::int32_t>(std::min<Nanos>(wait / kMicrosecond, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::string_view phaseName(queryPhase p) {
  switch (p) {
    case queryPhase::connect: return "connect";
    case queryPhase::warmup: return "warmup";
    case queryPhase::cached: return "cached";
    case queryPhase::uncached: return "uncached";
    case queryPhase::check: return "check";
    case queryPhase::edge: return "edge";
  }
  return "";
}

queryLog::queryLog(const std::vector<const target*>& targets, Nanos start, std::size_t expectedRows)
    : start_(start) {
  rows_.reserve(expectedRows);
  // Keyed by address, so later calls must pass these very target objects, not equal copies.
  for (std::size_t i = 0; i < targets.size(); ++i) index_[targets[i]] = static_cast<std::uint32_t>(i);
}

std::uint32_t queryLog::indexOf(const target& t) const {
  auto it = index_.find(&t);
  return it == index_.end() ? 0 : it->second;
}

std::uint32_t queryLog::append(std::string_view s) {
  texts_.emplace_back(s);
  return static_cast<std::uint32_t>(texts_.size() - 1);
}

std::uint32_t queryLog::intern(std::string_view s) {
  if (auto it = known_.find(s); it != known_.end()) return it->second;
  const std::uint32_t i = append(s);
  // The key views the stored string, not s, whose buffer may be gone after the call. A deque that
  // grows at its end leaves its elements in place, so these views stay valid.
  known_.emplace(texts_.back(), i);
  return i;
}

void queryLog::add(const target& t, slot at, std::string_view name, Nanos began, const answer& a) {
  queryRow row;
  row.start = began - start_;
  row.rtt = a.rtt;
  row.waitUs = waitMicros(a.wait);
  row.target = indexOf(t);
  row.round = at.round;
  row.phase = at.phase;
  row.answered = a.ok();
  if (a.ok()) {
    row.rcode = a.rcode;
    row.addrs = clamp16(a.addrs.size());
  }
  std::lock_guard lock(mu_);
  // Every uncached name is new: looking it up would only grow the index.
  row.name = at.phase == queryPhase::uncached ? append(name) : intern(name);
  if (a.err) {
    row.error = intern(a.err->text);
    row.failStep = a.err->step;
    row.failKind = a.err->fail;
  }
  rows_.push_back(row);
}

void queryLog::addConnect(const target& t, Nanos began, Nanos hs, const Error* err) {
  addSetUp(t, queryPhase::connect, {}, began, hs, err);
}

void queryLog::addEdge(const target& t, std::string_view name, Nanos began, Nanos syn, const Error* err) {
  addSetUp(t, queryPhase::edge, name, began, syn, err);
}

void queryLog::addSetUp(const target& t, queryPhase phase, std::string_view name, Nanos began, Nanos took,
                        const Error* err) {
  queryRow row;
  row.start = began - start_;
  // A failed connect records 0, whatever time the caller passed.
  row.rtt = err ? 0 : took;
  row.target = indexOf(t);
  row.phase = phase;
  std::lock_guard lock(mu_);
  // Handshakes come with an empty name and keep kNoText.
  if (!name.empty()) row.name = intern(name);
  if (err) {
    row.error = intern(err->text);
    row.failStep = err->step;
    row.failKind = err->fail;
  }
  rows_.push_back(row);
}

const edgeHop* edgeHopNamed(const target& t, std::string_view name) {
  for (const auto& h : t.edgeHops)
    if (h.name == name) return &h;
  // Without the emptiness test, an empty name would match a baseline that has none. The pointer
  // returned points into t and lives no longer than it.
  return !t.edgeBase.name.empty() && t.edgeBase.name == name ? &t.edgeBase : nullptr;
}

answer askLogged(const logPlace& at, const target& t, const Context& ctx, const question& q, Nanos timeout) {
  if (!at.log) return ask(t.c.get(), t.proto, ctx, q, timeout);
  const Nanos began = monoNow();
  answer a = ask(t.c.get(), t.proto, ctx, q, timeout);
  at.log->add(t, {at.phase, at.round}, q.name, began, a);
  return a;
}

}  // namespace tovarix
