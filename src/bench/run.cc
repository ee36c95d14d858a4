#include "bench/run.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "bench/bootstrap.h"
#include "bench/canary.h"
#include "bench/checks.h"
#include "bench/each.h"
#include "bench/edge.h"
#include "bench/errors.h"
#include "bench/late_timer.h"
#include "bench/query_log.h"
#include "bench/stats.h"
#include "platform/net.h"
#include "roster/targets.h"
#include "transport/ask.h"
#include "transport/message.h"
#include "transport/new_client.h"
#include "transport/tls_setup.h"

namespace tovarix {
namespace {

constexpr std::size_t kMaxNames = 3;
constexpr Nanos kConnectGrace = kSecond;  // connect may take the query timeout plus this
constexpr Nanos kLateTick = 2 * kMillisecond;  // the busy timer's period

// Every task of a phase ticks once when it finishes, on every path.
class Ticker {
 public:
  Ticker(const progressFn& fn, std::int64_t total) : fn_(fn), total_(total) {}
  void setTotal(std::int64_t total) { total_ = total; }
  void tick(const target& t) {
    const std::int64_t done = count_.fetch_add(1) + 1;
    if (fn_) fn_(done, total_, t);
  }
  void addSilently(std::int64_t n) { count_.fetch_add(n); }

 private:
  const progressFn& fn_;
  std::int64_t total_;
  std::atomic<std::int64_t> count_{0};
};

std::vector<std::string> pickNames(const list& l) {
  std::vector<std::string> names = l.Names;
  std::mt19937_64 rng{std::random_device{}()};
  std::shuffle(names.begin(), names.end(), rng);
  if (names.size() > kMaxNames) names.resize(kMaxNames);
  return names;
}

// Everything one run's passes share: what it measures, the result it fills
// and the bookkeeping around them.
struct runState {
  runState(const Context& c, const list& lst, const runOpts& o, const progressFn& progress, result& r)
      : ctx(c), l(lst), opts(o), res(r), ticker(progress, 0) {}

  const Context& ctx;
  const list& l;
  const runOpts& opts;
  result& res;
  std::vector<target*> all;
  std::vector<target*> live;  // those that answered the warm-up
  queryLog* log = nullptr;
  Ticker ticker;
  std::mutex samplesMu;  // the targets' samples and counters, and res.busy
};

// The query log, sized for a handshake, the warm-up, every round (half of
// them twice), three checks and the edge names per target, and the edge
// connects were every address a target was given its own.
void startLog(runState& st, Nanos start) {
  if (!st.opts.keepQueries) return;
  const std::size_t edges = st.l.Checks.Edge.size() + (st.l.Checks.EdgeBaseline.empty() ? 0 : 1);
  const auto perTarget = 1 + st.res.names.size() +
                         static_cast<std::size_t>(st.opts.rounds + (st.opts.rounds + 1) / 2) + 3 +
                         edges * (1 + kEdgeConnects);
  st.res.queries = std::make_unique<queryLog>(std::vector<const target*>(st.all.begin(), st.all.end()), start,
                                              st.all.size() * perTarget);
  st.log = st.res.queries.get();
}

// Side tasks: they write disjoint things and all finish before anything is measured.
void sideTasks(runState& st) {
  const runOpts& opts = st.opts;
  const bool plainAsked = std::any_of(opts.protos.begin(), opts.protos.end(),
                                      [](Proto p) { return !encrypted(p); });
  std::thread lookups([&] { lookupHosts(st.ctx, st.all, opts.v6); });
  std::thread probe([&] {
    if (!plainAsked) return;
    auto c = canary(st.ctx, st.l, opts.v6, opts.timeout);
    st.res.intercept = c.intercepted;
    st.res.inject = c.injected;
  });
  std::thread where([&] { st.res.from = origin(opts.v6); });
  // Trusted roots and TLS contexts: parsed once, here, where no clock runs.
  const bool encrypted = std::any_of(st.all.begin(), st.all.end(),
                                     [](const target* t) { return !t->plain(); });
  std::thread tls([encrypted] {
    if (encrypted) prepareTls();
  });
  lookups.join();
  probe.join();
  where.join();
  tls.join();
}

// Everything local a target's connect needs, made before any clock runs:
// a failure shows again, with its context, when the target connects.
void prepareClient(target& t) {
  if (!t.err.empty()) return;  // the bootstrap lookup found no address
  t.c = newClient(t);
  (void)t.c->prepare();
}

// Whether the DoH server has advertised HTTP/3 so far. The header may come
// with any reply, so this is asked after the warm-up and again at the end.
void noteAltSvc(target& t) {
  if (t.proto == Proto::doh && t.c && t.c->offersH3()) t.altSvcH3 = true;
}

void connectTarget(runState& st, target& t) {
  if (!t.c) return;
  const Nanos timeout = st.opts.timeout;
  const Nanos began = st.log ? monoNow() : 0;
  auto hs = t.c->connect(st.ctx.withTimeout(timeout + kConnectGrace));
  if (st.log) st.log->addConnect(t, began, hs ? hs->total : 0, hs ? nullptr : &hs.error());
  if (!hs) {
    noteFailure(t, hs.error());
    return;
  }
  t.hsParts = *hs;
  // The network's round trip: TCP's SYN round trip, else QUIC's smallest sample so far.
  t.netRtt = hs->tcp >= 0 ? hs->tcp : t.c->pathRtt();
  std::optional<Error> last;
  for (const auto& name : st.res.names) {
    answer a = askLogged({st.log, queryPhase::warmup}, t, st.ctx, {name, kTypeA}, timeout);
    if (a.ok()) t.up = true;
    else last = a.err;
  }
  noteAltSvc(t);
  if (!t.up) noteFailure(t, last);
}

// Every target connects and answers a warm-up; the rest go on without those
// that did not, their remaining ticks counted at once.
void connectAll(runState& st) {
  each(st.all, st.opts.conc, [&](target& t) {
    connectTarget(st, t);
    st.ticker.tick(t);
  });
  for (target* t : st.all) {
    if (t->up) st.live.push_back(t);
    else st.ticker.addSilently(st.opts.rounds + 1);
  }
}

// Under the run's lock: how long an answered reply waited to be read.
void noteWait(busyness& busy, const answer& a) {
  if (!a.ok()) return;
  if (a.wait >= 0) busy.waits.push_back(a.wait);
  else ++busy.unstamped;
}

// Round j (from 0) for one target: the round's popular name, and on even
// rounds a random name under the NX zone as well.
void roundTask(runState& st, target& t, const std::string& name, std::int64_t j) {
  const bool uncached = j % 2 == 0;
  const auto round = static_cast<std::uint16_t>(j + 1);
  answer a = askLogged({st.log, queryPhase::cached, round}, t, st.ctx, {name, kTypeA}, st.opts.timeout);
  {
    std::lock_guard lock(st.samplesMu);
    ++t.sent;
    noteWait(st.res.busy, a);
    if (a.ok()) t.cached.push_back(a.rtt);
    else ++t.lost;
  }
  if (!uncached) return;
  auto label = randLabel();
  const std::string nxName = label ? *label + "." + st.l.NXZone : std::string();
  answer nx = label ? askLogged({st.log, queryPhase::uncached, round}, t, st.ctx, {nxName, kTypeA}, st.opts.timeout)
                    : answer{.err = label.error()};
  std::lock_guard lock(st.samplesMu);
  ++t.sent;
  noteWait(st.res.busy, nx);
  if (!nx.ok()) {
    ++t.lost;
    return;
  }
  t.uncached.push_back(nx.rtt);
  if (nx.rcode == kRcodeNoError && !nx.addrs.empty()) t.nxRewrite = true;
}

void measureRounds(runState& st) {
  for (std::int64_t j = 0; j < st.opts.rounds && !st.ctx.cancelled(); ++j) {
    const std::string& name = st.res.names[static_cast<std::size_t>(j) % st.res.names.size()];
    each(st.live, st.opts.conc, [&](target& t) {
      roundTask(st, t, name, j);
      st.ticker.tick(t);
    });
  }
}

void checkAll(runState& st) {
  each(st.live, st.opts.conc, [&](target& t) {
    checkTarget(st.ctx, st.l, t, st.opts.timeout, st.log);
    askEdges(st.ctx, st.l, t, st.opts.v6, st.opts.timeout, st.log);
    st.ticker.tick(t);
  });
}

// UDP has no set-up to time: its distance is that of a TCP connect to the
// same address in this run, when there is one.
void shareDistance(const std::vector<target*>& all) {
  for (target* u : all) {
    if (u->proto != Proto::udp || u->netRtt >= 0) continue;
    for (const target* o : all)
      if (o->ip == u->ip && o->hsParts.tcp >= 0 && o->netRtt >= 0) {
        u->netRtt = o->netRtt;
        break;
      }
  }
}

// QUIC's network round trip is its smallest RTT sample over the whole
// connection, read once the rounds are done. Right after the handshake the
// only samples are the handshake's, and QUIC keeps the peer's ACK delay in
// them, so the first holds the server's handshake work; each query's ACK
// rides on its reply and gives a sample no longer than that query's round
// trip. A network round trip is part of every query's, so it is never shown
// above the cached median.
void readPathRtt(target& t) {
  if (!t.c) return;
  const Nanos seen = t.c->pathRtt();
  if (seen < 0) return;
  const Nanos med = median(t);
  t.netRtt = med >= 0 ? std::min(seen, med) : seen;
}

void closeAll(runState& st) {
  for (target* t : st.all) {
    noteAltSvc(*t);
    if (t->c) t->c->close();
  }
}

}  // namespace

std::unique_ptr<result> run(const Context& ctx, const list& l, const std::vector<resolver>& system,
                            const progressFn& progress, const runOpts& opts) {
  const Nanos start = monoNow();
  const bool allStamped = startArrivalStamps();  // on by the time the side tasks are done
  auto res = std::make_unique<result>();
  res->fam = opts.v6 ? "IPv6" : "IPv4";
  res->targets = buildTargets(l, system, opts);
  res->names = pickNames(l);
  runState st(ctx, l, opts, progress, *res);
  for (auto& t : res->targets) st.all.push_back(t.get());
  startLog(st, start);

  sideTasks(st);
  for (target* t : st.all) prepareClient(*t);

  st.ticker.setTotal(static_cast<std::int64_t>(st.all.size()) * (opts.rounds + 2));
  // Runs through the connect phase and the rounds: how late it wakes tells
  // how long replies without an arrival stamp may have waited. Where every
  // reply is stamped it would only take CPU while clocks run.
  std::optional<lateTimer> timer;
  if (!allStamped) timer.emplace(kLateTick);
  connectAll(st);
  shareDistance(st.all);
  measureRounds(st);
  if (timer) {
    res->busy.timerLate = timer->stop();
    res->busy.timerGrain = timer->quiet().least;
    res->busy.timerQuietMedian = timer->quiet().median;
    res->busy.timerQuietP90 = timer->quiet().p90;
  }
  for (target* t : st.live) readPathRtt(*t);
  checkAll(st);
  closeAll(st);
  // Once every answer is in, so that an address many were given is connected to once.
  measureEdges(st.ctx, st.live, opts.timeout, st.log);
  return res;
}

}  // namespace tovarix
