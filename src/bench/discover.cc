#include "bench/discover.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "bench/bootstrap.h"
#include "bench/each.h"
#include "bench/errors.h"
#include "bench/race.h"
#include "bench/stats.h"
#include "platform/open_files.h"
#include "roster/targets.h"
#include "transport/ask.h"
#include "transport/message.h"

namespace tovarix {

namespace {

// The pacer sleeps in steps this short so that a cancel ends a wait at once.
constexpr Nanos kPaceStep = 10 * kMillisecond;
// A kept connection or client needs a little longer than one query to come up.
constexpr Nanos kConnectGrace = 500 * kMillisecond;
// The cut: a candidate whose screening samples all lie above this many times
// the K-th best median is gone.
constexpr double kCutFactor = 3.0;
constexpr std::uint16_t kRcodeRefused = 5;
// The race's judge first looks once an interval can be finite, then every
// this many rounds: fewer looks, a smaller union bound, earlier drops.
constexpr std::int64_t kLookEvery = 8;
// A race round waits for a reply at most this many times the K-th best's
// upper end (the screen's K-th best median, with room, until there is one):
// a slower reply counts as lost. That leaves every median below the wait as
// it was, and a lost reply no longer holds a round up for the whole timeout.
constexpr Nanos kCensorFactor = 3;
constexpr Nanos kEarlyCensorFactor = 9;
constexpr Nanos kMinRoundWait = 50 * kMillisecond;
// Workers left when the open-file limit is low, and descriptors kept for
// everything else the process holds.
constexpr long kMinWorkers = 8;
constexpr long kSpareFiles = 64;

// Queries per second overall and first queries to new destinations per
// minute: every query takes a slot, spaced evenly, so no burst goes out.
class pacer {
 public:
  pacer(double rate, std::int64_t newPerMinute)
      : gap_(static_cast<Nanos>(kSecond / std::max(rate, 1.0))),
        newGap_(60 * kSecond / std::max<std::int64_t>(newPerMinute, 1)),
        next_(monoNow()),
        nextNew_(next_) {}

  // Waits for the next slot; false when ctx ended first.
  bool take(const Context& ctx, bool newDestination) {
    Nanos at;
    {
      std::lock_guard lock(mu_);
      const Nanos now = monoNow();
      at = std::max(now, next_);
      if (newDestination) {
        at = std::max(at, nextNew_);
        nextNew_ = at + newGap_;
      }
      next_ = at + gap_;
    }
    for (Nanos now = monoNow(); now < at; now = monoNow()) {
      if (ctx.done()) return false;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(at - now, kPaceStep)));
    }
    return !ctx.done();
  }

 private:
  std::mutex mu_;
  const Nanos gap_;
  const Nanos newGap_;
  Nanos next_;
  Nanos nextNew_;
};

// One candidate while it is measured.
struct contender {
  std::unique_ptr<target> t;
  std::vector<Nanos> screenSamples;  // popular name at the screen (lost = kLost)
  std::vector<Nanos> raceSamples;
  bool contacted = false;  // its first query went out (a new destination)
  bool answered = false;   // passed the screen
  std::int64_t queries = 0;
  standing st;
};

struct discoverState {
  const Context& ctx;
  const discoverOpts& opts;
  const discoverProgressFn& progress;
  pacer pace;
  std::vector<contender> all;
  std::atomic<std::int64_t> queries{0};
  std::atomic<std::int64_t> screened{0};
  std::atomic<std::int64_t> answered{0};
  std::mutex mu;  // result counters
  discovery out;
  Nanos deadline = 0;
  Nanos screenKth = -1;  // the K-th best screening median, for the race's first waits

  bool overBudget() const { return monoNow() >= deadline; }
};

// One query to c's destination, paced. UDP gets a fresh socket (and source
// port) for every query.
answer askOne(discoverState& s, contender& c, const std::string& name, Nanos wait = 0) {
  if (!s.pace.take(s.ctx, !c.contacted)) return answer{.err = Err("cancelled")};
  c.contacted = true;
  ++c.queries;
  s.queries.fetch_add(1);
  answer a = ask(c.t->c.get(), c.t->proto, s.ctx, {name, kTypeA}, wait > 0 ? wait : s.opts.timeout);
  if (c.t->proto == Proto::udp) c.t->c->close();
  return a;
}

// The same, asked once more when nothing came back. The two tries share one
// timeout: a silent candidate then costs the screen one timeout, not two,
// and a resolver that needs half of it for a popular name is no finalist.
answer askRetried(discoverState& s, contender& c, const std::string& name) {
  const Nanos half = std::max(s.opts.timeout / 2, kMinRoundWait);
  answer a = askOne(s, c, name, half);
  if (!a.ok() && a.err->fail != FailKind::replyRejected && !s.ctx.done()) a = askOne(s, c, name, half);
  return a;
}

// Why a reply to a screening question excludes its candidate, if it does.
std::optional<exclusion> judgeReply(const answer& a) {
  if (!a.ok()) return a.err->fail == FailKind::replyRejected ? exclusion::badReply : exclusion::noAnswer;
  if (a.rcode == kRcodeRefused) return exclusion::refused;
  if (a.rcode == kRcodeServFail) return exclusion::servfail;
  return std::nullopt;
}

void exclude(contender& c, exclusion why) {
  c.st.where = stage::excluded;
  c.st.why = why;
}

const std::string& pickName(const discoverOpts& o, std::size_t i) { return o.names[i % o.names.size()]; }

// Connects an encrypted candidate; false (and excluded) when it fails.
bool connectEncrypted(discoverState& s, contender& c) {
  target& t = *c.t;
  if (t.plain()) return true;
  if (!s.pace.take(s.ctx, true)) return false;
  c.contacted = true;
  auto hs = t.c->connect(s.ctx.withTimeout(s.opts.timeout + kConnectGrace));
  if (hs) return true;
  // QUIC's own handshake errors count with TLS's here: both are the
  // encrypted set-up failing.
  const Error& e = hs.error();
  if (tlsFailed(e) || e.fail == FailKind::quicError || e.step == FailStep::tls) {
    exclude(c, exclusion::tls);
    std::lock_guard lock(s.mu);
    ++s.out.tlsFailures[std::string(failStepId(e.step)) + "/" + std::string(failKindId(e.fail))];
  } else {
    exclude(c, exclusion::noAnswer);
  }
  return false;
}

// A popular name, a random name under the NX zone, and one more popular
// name for the cut.
void screenOne(discoverState& s, contender& c, std::size_t index) {
  target& t = *c.t;
  if (t.ip.empty()) return exclude(c, exclusion::noAddress);
  t.c = newClient(t);
  if (!connectEncrypted(s, c)) return;
  if (s.ctx.done()) return;

  answer first = askRetried(s, c, pickName(s.opts, index));
  if (auto why = judgeReply(first)) return exclude(c, *why);
  c.screenSamples.push_back(first.rtt);

  auto label = randLabel();
  if (!label) return exclude(c, exclusion::noAnswer);
  // A name nobody has cached may take a resolver longer than a popular one:
  // each try gets the whole timeout.
  answer nx = askOne(s, c, *label + "." + s.opts.nxZone);
  if (!nx.ok() && nx.err->fail != FailKind::replyRejected && !s.ctx.done())
    nx = askOne(s, c, *label + "." + s.opts.nxZone);
  if (s.ctx.done()) return;
  if (auto why = judgeReply(nx)) return exclude(c, *why);
  if (nx.rcode == kRcodeNoError && !nx.addrs.empty()) return exclude(c, exclusion::rewrite);

  answer second = askOne(s, c, pickName(s.opts, index + 1));
  c.screenSamples.push_back(second.ok() && second.rcode == kRcodeNoError ? second.rtt : kLost);
  c.answered = true;
}

void report(discoverState& s, discoverStatus::phase at, std::int64_t survivors, std::int64_t round) {
  if (!s.progress) return;
  s.progress(discoverStatus{at, s.screened.load(), static_cast<std::int64_t>(s.all.size()), survivors, round,
                            s.opts.maxRaceSamples});
}

std::vector<target*> targetsOf(std::vector<contender*>& cs) {
  std::vector<target*> out;
  out.reserve(cs.size());
  for (contender* c : cs) out.push_back(c->t.get());
  return out;
}

// Every candidate once, at most `workers` at a time; the first query to each
// is a new destination for the pacer.
void screen(discoverState& s) {
  std::vector<contender*> cs;
  for (auto& c : s.all) cs.push_back(&c);
  std::map<const target*, contender*> byTarget;
  for (contender* c : cs) byTarget[c->t.get()] = c;
  std::atomic<std::size_t> index{0};
  each(targetsOf(cs), s.opts.workers, [&](target& t) {
    contender& c = *byTarget.at(&t);
    if (s.ctx.done() || s.overBudget()) return exclude(c, exclusion::notScreened);
    screenOne(s, c, index.fetch_add(1));
    // An interrupt leaves the one being asked unjudged, not silent.
    if (!c.answered && s.ctx.cancelled()) exclude(c, exclusion::notScreened);
    if (!c.answered && t.c) t.c->close();
    s.screened.fetch_add(1);
    if (c.answered) s.answered.fetch_add(1);
    report(s, discoverStatus::phase::screen, s.answered.load(), 0);
  });
}

// The contenders that survive the cut.
std::vector<contender*> cut(discoverState& s) {
  std::vector<contender*> in;
  for (auto& c : s.all)
    if (c.answered) in.push_back(&c);
  if (s.opts.bruteForce || static_cast<std::int64_t>(in.size()) <= s.opts.top) return in;
  std::vector<std::vector<Nanos>> samples;
  for (contender* c : in) samples.push_back(c->screenSamples);
  if (const Nanos kth = kthBestMedian(samples, static_cast<int>(s.opts.top)); kth != kLost) s.screenKth = kth;
  const std::vector<bool> keep = cutKeep(samples, static_cast<int>(s.opts.top), kCutFactor);
  std::vector<contender*> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (keep[i]) {
      out.push_back(in[i]);
    } else {
      in[i]->st.where = stage::cut;
      if (in[i]->t->c) in[i]->t->c->close();
    }
  }
  return out;
}

// When the judge looks: from the first round an interval can be finite,
// then every kLookEvery rounds and at the cap.
struct lookPlan {
  std::int64_t first = 1;
  int looks = 1;
  bool at(std::int64_t round, std::int64_t cap) const {
    return round == cap || (round >= first && (round - first) % kLookEvery == 0);
  }
};

// The fewest samples whose interval at this level has both ends finite.
std::int64_t finiteFrom(double level, std::int64_t cap) {
  for (std::int64_t n = 1; n < cap; ++n) {
    const medianInterval ci = medianCI(std::vector<Nanos>(static_cast<std::size_t>(n), 1), level);
    if (ci.lo > 0 && ci.hi != kLost) return n;
  }
  return cap;
}

raceRule ruleOf(const discoverOpts& o, const lookPlan& plan) {
  raceRule r;
  r.top = static_cast<int>(o.top);
  // Half of delta is spent on the cut (see race.h), half on the race.
  r.delta = o.delta / 2;
  r.maxSamples = static_cast<int>(o.maxRaceSamples);
  r.looks = plan.looks;
  r.cutFactor = kCutFactor;
  return r;
}

// The looks depend on the level and the level on the looks: settle both.
lookPlan planLooks(const discoverOpts& o, std::size_t entrants) {
  lookPlan p;
  for (int i = 0; i < 4; ++i) {
    const double level = intervalDelta(ruleOf(o, p), entrants);
    p.first = std::min(finiteFrom(level, o.maxRaceSamples), o.maxRaceSamples);
    p.looks = static_cast<int>(1 + (o.maxRaceSamples - p.first + kLookEvery - 1) / kLookEvery);
  }
  return p;
}

// How long a race round waits for a reply, from the K-th best's upper end
// (-1 while it has none).
Nanos roundWait(const discoverState& s, Nanos kthHi) {
  Nanos bound = -1;
  if (kthHi > 0 && kthHi != kLost) bound = kCensorFactor * kthHi;
  else if (s.screenKth > 0) bound = kEarlyCensorFactor * s.screenKth;
  if (bound < 0) return s.opts.timeout;
  return std::min(s.opts.timeout, std::max(kMinRoundWait, bound));
}

// Blocked rounds: each asks every contender the same name in a fresh random
// order; every few rounds the judge drops the clearly slower.
std::vector<contender*> race(discoverState& s, const std::vector<contender*>& entrants) {
  const lookPlan plan = planLooks(s.opts, entrants.size());
  const raceRule rule = ruleOf(s.opts, plan);
  const double level = intervalDelta(rule, entrants.size());
  std::vector<bool> alive(entrants.size(), true);
  Nanos kthHi = -1;
  auto live = [&] {
    std::vector<contender*> out;
    for (std::size_t i = 0; i < entrants.size(); ++i)
      if (alive[i]) out.push_back(entrants[i]);
    return out;
  };
  s.out.stopped = raceStop::cap;  // unless it stops earlier
  for (std::int64_t round = 1; round <= s.opts.maxRaceSamples; ++round) {
    std::vector<contender*> in = live();
    if (s.ctx.done() || s.overBudget()) {
      s.out.stopped = s.ctx.done() ? raceStop::interrupted : raceStop::budget;
      break;
    }
    if (!s.opts.bruteForce && static_cast<std::int64_t>(in.size()) <= s.opts.top) {
      s.out.stopped = raceStop::separated;
      break;
    }
    report(s, discoverStatus::phase::race, static_cast<std::int64_t>(in.size()), round);
    const std::string& name = pickName(s.opts, static_cast<std::size_t>(round));
    std::map<const target*, contender*> byTarget;
    for (contender* c : in) byTarget[c->t.get()] = c;
    const Nanos wait = s.opts.bruteForce ? s.opts.timeout : roundWait(s, kthHi);
    each(targetsOf(in), s.opts.workers, [&](target& t) {
      contender& c = *byTarget.at(&t);
      if (s.ctx.done()) return;
      answer a = askOne(s, c, name, wait);
      c.raceSamples.push_back(a.ok() && a.rcode == kRcodeNoError ? a.rtt : kLost);
    });
    if (s.ctx.done()) {
      s.out.stopped = raceStop::interrupted;
      break;
    }
    s.out.rounds = round;
    if (s.opts.bruteForce || !plan.at(round, s.opts.maxRaceSamples)) continue;

    std::vector<std::vector<Nanos>> samples;
    for (contender* c : entrants) samples.push_back(c->raceSamples);
    const raceVerdict v = judgeRound(samples, alive, rule);
    if (!v.best.empty()) kthHi = medianCI(samples[v.best.back()], level).hi;
    for (std::size_t i : v.drop) {
      alive[i] = false;
      entrants[i]->st.where = stage::eliminated;
      entrants[i]->st.round = round;
      if (entrants[i]->t->c) entrants[i]->t->c->close();
    }
    if (v.stop) {
      s.out.stopped = v.separated ? raceStop::separated : v.equivalent ? raceStop::equivalent : raceStop::cap;
      break;
    }
  }
  return live();
}

// The figures every standing shows: the median of its popular-name samples
// and, for those that raced, the interval at the race's level.
void fillStanding(contender& c, const raceRule& rule, std::size_t entrants) {
  const auto& samples = c.raceSamples.empty() ? c.screenSamples : c.raceSamples;
  std::vector<Nanos> got;
  for (Nanos x : samples)
    if (x != kLost) got.push_back(x);
  c.st.samples = static_cast<std::int64_t>(got.size());
  c.st.median = got.empty() ? -1 : quantile(got, 0.5);
  if (c.raceSamples.empty()) return;
  const medianInterval ci = medianCI(c.raceSamples, intervalDelta(rule, std::max<std::size_t>(entrants, 1)));
  c.st.median = ci.median == kLost ? -1 : ci.median;
  c.st.lo = ci.lo;
  c.st.hi = ci.hi == kLost ? -1 : ci.hi;
}

// The best K of those still in, by their median (lost replies count as
// infinitely slow), as finalists.
void pickFinalists(discoverState& s, std::vector<contender*> live, std::size_t entrants) {
  const raceRule rule = ruleOf(s.opts, planLooks(s.opts, entrants));
  for (auto& c : s.all) fillStanding(c, rule, entrants);
  auto key = [](const contender* c) {
    if (c->raceSamples.empty() && c->screenSamples.empty()) return kLost;
    return medianCI(c->raceSamples.empty() ? c->screenSamples : c->raceSamples, 0.5).median;
  };
  std::stable_sort(live.begin(), live.end(), [&](contender* a, contender* b) { return key(a) < key(b); });
  if (static_cast<std::int64_t>(live.size()) > s.opts.top) {
    for (std::size_t i = static_cast<std::size_t>(s.opts.top); i < live.size(); ++i) live[i]->st.where = stage::eliminated;
    live.resize(static_cast<std::size_t>(s.opts.top));
  }
  for (contender* c : live) c->st.where = stage::finalist;
}

void collect(discoverState& s) {
  discovery& d = s.out;
  for (auto& c : s.all) {
    if (c.answered) ++d.answered;
    if (c.st.where == stage::excluded) ++d.excluded[c.st.why];
  }
  std::vector<const contender*> fin;
  for (auto& c : s.all) {
    if (c.st.where == stage::finalist) fin.push_back(&c);
    else d.others.push_back(c.st);
  }
  std::stable_sort(fin.begin(), fin.end(), [](const contender* a, const contender* b) {
    const Nanos x = a->st.median < 0 ? kLost : a->st.median, y = b->st.median < 0 ? kLost : b->st.median;
    return x < y;
  });
  for (const contender* c : fin) d.finalists.push_back(c->st);
  d.queries = s.queries.load();
}

// One contender per candidate, over the protocol its source gave it.
std::vector<contender> contendersOf(const list& cands, bool v6) {
  runOpts pick;
  pick.v6 = v6;
  pick.protos = {Proto::udp, Proto::dot, Proto::doh, Proto::doq};
  std::vector<contender> out;
  std::set<const resolver*> seen;
  for (auto& t : buildTargets(cands, {}, pick)) {
    if (!seen.insert(t->r).second) continue;  // one protocol per candidate
    contender c;
    c.st.r = t->r;
    c.st.proto = t->proto;
    c.t = std::move(t);
    out.push_back(std::move(c));
  }
  return out;
}

// The options with the workers cut to what the open-file limit allows: each
// holds one socket, and kept connections need room too.
discoverOpts withinFileLimit(discoverOpts o) {
  const long limit = raiseOpenFileLimit();
  if (limit > 0) o.workers = std::min<std::int64_t>(o.workers, std::max<long>(kMinWorkers, (limit - kSpareFiles) / 2));
  return o;
}

}  // namespace

std::string_view exclusionId(exclusion e) {
  switch (e) {
    case exclusion::noAnswer: return "no_answer";
    case exclusion::refused: return "refused";
    case exclusion::servfail: return "servfail";
    case exclusion::rewrite: return "rewrite";
    case exclusion::badReply: return "bad_reply";
    case exclusion::tls: return "tls";
    case exclusion::noAddress: return "no_address";
    case exclusion::notScreened: return "not_screened";
  }
  return "";
}

std::string_view raceStopId(raceStop s) {
  switch (s) {
    case raceStop::separated: return "separated";
    case raceStop::equivalent: return "equivalent";
    case raceStop::cap: return "cap";
    case raceStop::budget: return "budget";
    case raceStop::interrupted: return "interrupted";
  }
  return "";
}

discovery discover(const Context& ctx, const list& cands, const discoverOpts& given,
                   const discoverProgressFn& progress) {
  const Nanos start = monoNow();
  const discoverOpts opts = withinFileLimit(given);
  discoverState s{ctx, opts, progress, pacer(opts.rate, opts.newPerMinute), contendersOf(cands, opts.v6)};
  s.deadline = start + opts.budget;
  s.out.candidates = static_cast<std::int64_t>(s.all.size());

  // Hosts of encrypted candidates without an address, before any clock runs.
  std::vector<target*> hosts;
  for (auto& c : s.all)
    if (c.t->ip.empty() && !c.t->host.empty()) hosts.push_back(c.t.get());
  if (!hosts.empty()) lookupHosts(ctx, hosts, opts.v6);
  for (auto& c : s.all) c.st.address = c.t->ip.empty() ? c.t->host : joinAddr(c.t->ip, c.t->port());

  screen(s);
  const std::vector<contender*> entrants = cut(s);
  s.out.raced = static_cast<std::int64_t>(entrants.size());
  pickFinalists(s, race(s, entrants), entrants.size());
  for (auto& c : s.all)
    if (c.t->c) c.t->c->close();
  collect(s);
  s.out.interrupted = ctx.cancelled();
  if (s.out.interrupted) s.out.stopped = raceStop::interrupted;
  s.out.elapsed = monoNow() - start;
  return std::move(s.out);
}

}  // namespace tovarix
