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
  if (t.proto == "doh" && t.c && t.c->offersH3()) t.altSvcH3 = true;
}

void connectTarget(const Context& ctx, target& t, const std::vector<std::string>& names, Nanos timeout,
                   queryLog* log) {
  if (!t.c) return;
  const Nanos began = log ? monoNow() : 0;
  auto hs = t.c->connect(ctx.withTimeout(timeout + kConnectGrace));
  if (log) log->addConnect(t, began, hs ? hs->total : 0, hs ? nullptr : &hs.error());
  if (!hs) {
    noteFailure(t, hs.error());
    return;
  }
  t.hs = hs->total;
  t.hsParts = *hs;
  t.netRtt = hs->rtt;
  std::optional<Error> last;
  for (const auto& name : names) {
    answer a = askLogged(log, queryPhase::warmup, queryRow::kNoRound, t, ctx, name, kTypeA, timeout);
    if (a.ok()) t.up = true;
    else last = a.err;
  }
  noteAltSvc(t);
  if (!t.up) noteFailure(t, last);
}

// Under the run's lock: how long an answered reply waited to be read.
void noteWait(busyness& busy, const answer& a) {
  if (!a.ok()) return;
  if (a.wait >= 0) busy.waits.push_back(a.wait);
  else ++busy.unstamped;
}

void roundTask(const Context& ctx, const list& l, target& t, const std::string& name, std::int64_t j,
               Nanos timeout, std::mutex& mu, busyness& busy, queryLog* log) {
  const bool uncached = j % 2 == 0;
  const auto round = static_cast<std::uint16_t>(j + 1);
  answer a = askLogged(log, queryPhase::cached, round, t, ctx, name, kTypeA, timeout);
  {
    std::lock_guard lock(mu);
    ++t.sent;
    noteWait(busy, a);
    if (a.ok()) t.cached.push_back(a.rtt);
    else ++t.lost;
  }
  if (!uncached) return;
  auto label = randLabel();
  answer nx = label ? askLogged(log, queryPhase::uncached, round, t, ctx, *label + "." + l.NXZone, kTypeA, timeout)
                     : answer{.err = label.error()};
  std::lock_guard lock(mu);
  ++t.sent;
  noteWait(busy, nx);
  if (!nx.ok()) {
    ++t.lost;
    return;
  }
  t.uncached.push_back(nx.rtt);
  if (nx.rcode == kRcodeNoError && !nx.addrs.empty()) t.nxRewrite = true;
}

// UDP has no set-up to time: its distance is that of a TCP connect to the
// same address in this run, when there is one.
void shareDistance(const std::vector<target*>& all) {
  for (target* u : all) {
    if (u->proto != "udp" || u->netRtt >= 0) continue;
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

}  // namespace

std::unique_ptr<result> run(const Context& ctx, const list& l, const std::vector<resolver>& system,
                            const progressFn& progress, const runOpts& opts) {
  const Nanos start = monoNow();
  const bool allStamped = startArrivalStamps();  // on by the time the side tasks are done
  auto res = std::make_unique<result>();
  res->fam = opts.v6 ? "IPv6" : "IPv4";
  res->targets = buildTargets(l, system, opts);
  res->names = pickNames(l);
  std::vector<target*> all;
  for (auto& t : res->targets) all.push_back(t.get());
  if (opts.keepQueries) {
    // A handshake, the warm-up, every round (half of them twice) and three checks per target.
    const auto perTarget = 1 + res->names.size() + static_cast<std::size_t>(opts.rounds + (opts.rounds + 1) / 2) + 3;
    res->queries = std::make_unique<queryLog>(std::vector<const target*>(all.begin(), all.end()), start,
                                              all.size() * perTarget);
  }
  queryLog* log = res->queries.get();

  // Side tasks: they write disjoint things and all finish before anything is measured.
  {
    const bool plainAsked = std::any_of(opts.protos.begin(), opts.protos.end(),
                                        [](const std::string& p) { return p == "udp" || p == "tcp"; });
    std::thread lookups([&] { lookupHosts(ctx, all, opts.v6); });
    std::thread probe([&] {
      if (!plainAsked) return;
      auto c = canary(ctx, l, opts.v6, opts.timeout);
      res->intercept = c.intercepted;
      res->inject = c.injected;
    });
    std::thread where([&] { res->from = origin(opts.v6); });
    // Trusted roots and TLS contexts: parsed once, here, where no clock runs.
    const bool encrypted = std::any_of(all.begin(), all.end(),
                                       [](const target* t) { return t->proto != "udp" && t->proto != "tcp"; });
    std::thread tls([encrypted] {
      if (encrypted) prepareTls();
    });
    lookups.join();
    probe.join();
    where.join();
    tls.join();
  }
  for (target* t : all) prepareClient(*t);

  Ticker ticker(progress, static_cast<std::int64_t>(all.size()) * (opts.rounds + 2));
  // Runs through the connect phase and the rounds: how late it wakes tells
  // how long replies without an arrival stamp may have waited. Where every
  // reply is stamped it would only take CPU while clocks run.
  std::optional<lateTimer> timer;
  if (!allStamped) timer.emplace(kLateTick);
  each(all, opts.conc, [&](target& t) {
    connectTarget(ctx, t, res->names, opts.timeout, log);
    ticker.tick(t);
  });

  std::vector<target*> live;
  for (target* t : all) {
    if (t->up) live.push_back(t);
    else ticker.addSilently(opts.rounds + 1);
  }

  shareDistance(all);

  std::mutex samplesMu;
  for (std::int64_t j = 0; j < opts.rounds && !ctx.cancelled(); ++j) {
    const std::string& name = res->names[static_cast<std::size_t>(j) % res->names.size()];
    each(live, opts.conc, [&](target& t) {
      roundTask(ctx, l, t, name, j, opts.timeout, samplesMu, res->busy, log);
      ticker.tick(t);
    });
  }
  if (timer) res->busy.timerLate = timer->stop();
  for (target* t : live) readPathRtt(*t);

  each(live, opts.conc, [&](target& t) {
    checkTarget(ctx, l, t, opts.timeout, log);
    ticker.tick(t);
  });

  for (target* t : all) {
    noteAltSvc(*t);
    if (t->c) t->c->close();
  }
  return res;
}

}  // namespace tovarix
