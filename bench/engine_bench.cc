// Engine benchmark on loopback only.
//
// 1. Peak memory (ru_maxrss) of a run over 1,000 targets, measured in a
//    process that holds nothing but the engine (the resolver runs in a child).
// 2. Wall time of runs against lab resolvers with known delays, beside the
//    lower bound the run's design implies: the side tasks, plus the connect
//    phase (slowest handshake + warm-up), plus per round the slowest target's
//    queries, plus the check phase. All configurations run in one process, one
//    after the other, so their ratios compare under the same conditions.
//
// Build with -DTOVARIX_BENCH=ON; run as root (port 53) with the test build's
// loopback settings.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/bootstrap.h"
#include "bench/canary.h"
#include "bench/origin.h"
#include "bench/run.h"
#include "bench/stats.h"
#include "report/csv.h"
#include "roster/targets.h"
#include "support/dns_server.h"
#include "support/lab.h"

namespace tovarix {
namespace {

using testing::Lab;

constexpr int kMemTargets = 1000;
constexpr const char* kMemServerIP = "127.0.0.60";
constexpr Nanos kMemTimeout = kSecond;
constexpr int kRounds = 10;
// Queries the slowest target sends one after the other: warm-up (one per
// name), 10 cached + 5 uncached, then bad, good and ECS checks.
constexpr int kWarmupQueries = 3;
constexpr int kRoundQueries = kRounds + (kRounds + 1) / 2;
constexpr int kCheckQueries = 3;

double ms(Nanos n) { return static_cast<double>(n) / 1e6; }

std::string memList() {
  nlohmann::json rs = nlohmann::json::array();
  for (int i = 0; i < kMemTargets; ++i)
    rs.push_back({{"id", "r" + std::to_string(i)}, {"name", "R"}, {"group", "global"}, {"udp", {kMemServerIP}}});
  nlohmann::json doc = {{"version", 1},
                        {"names", testing::kLabNames},
                        {"nxzone", testing::kLabNXZone},
                        {"checks", {{"dnssec_bad", testing::kLabBad}, {"dnssec_good", testing::kLabGood}, {"ecs", testing::kLabECS}}},
                        {"resolvers", rs}};
  return doc.dump();
}

// keepQueries: every query kept for the CSV report (100 rounds, as the
// largest runs people make), and the report written to /dev/null.
void memoryRun(bool keepQueries) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    testing::DnsServer server({.ip = kMemServerIP, .udp = true, .tcp = false, .port = 53},
                              [](const testing::received& q) { return testing::labAnswer(q, kMemServerIP); });
    char one = 1;
    [[maybe_unused]] auto n = ::write(ready[1], &one, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char one;
  [[maybe_unused]] auto n = ::read(ready[0], &one, 1);
  ::close(ready[0]);

  auto lst = parseList(memList());
  runOpts o;
  o.protos = {Proto::udp};
  o.rounds = keepQueries ? 100 : kRounds;
  o.timeout = kMemTimeout;
  o.keepQueries = keepQueries;
  const Nanos start = monoNow();
  auto res = run(Context::background(), **lst, {}, nullptr, o);
  const Nanos wall = monoNow() - start;
  if (keepQueries) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    FdWriter out(devNull);
    printCsv(out, *res);
    ::close(devNull);
  }
  std::int64_t up = 0, lost = 0;
  for (const auto& t : res->targets) {
    up += t->up;
    lost += t->lost;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("memory%s: %zu targets x %d rounds (%lld up, %lld lost), wall %.0f ms, peak RSS %.1f MiB (target < 64 MiB)\n",
              keepQueries ? " with every query kept and written as CSV" : "", res->targets.size(), o.rounds, static_cast<long long>(up), static_cast<long long>(lost), ms(wall),
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
}

struct Config {
  const char* label;
  std::vector<Proto> protos;
  std::map<std::string, Nanos> delays;  // resolver id -> answer delay
};

// The side tasks as run starts them: together, waited for.
Nanos sideTasks(const list& l, const runOpts& o) {
  auto targets = buildTargets(l, {}, o);
  std::vector<target*> all;
  for (auto& t : targets) all.push_back(t.get());
  const Context ctx = Context::background();
  const Nanos start = monoNow();
  std::thread a([&] { lookupHosts(ctx, all, false); });
  std::thread b([&] { (void)canary(ctx, l, false, o.timeout); });
  std::thread c([&] { (void)origin(false); });
  a.join();
  b.join();
  c.join();
  return monoNow() - start;
}

void timingRun(Lab& lab, const Config& cfg) {
  runOpts o;
  for (const auto& [id, d] : cfg.delays) {
    o.resolvers.push_back(id);
    lab.setHandler(id, [id = id, d = d](const testing::received& q) {
      auto act = testing::labAnswer(q, "127.0.0.1");
      act.delay = d;
      return act;
    });
  }
  o.protos = cfg.protos;
  o.rounds = kRounds;
  o.timeout = 2 * kSecond;

  const Nanos side = sideTasks(lab.lst(), o);
  // Tick times: with every target up, the n-th tick ends the connect phase,
  // each further n ticks end a round, the last n the checks.
  std::mutex mu;
  std::vector<Nanos> tickAt;
  const Nanos start = monoNow();
  auto res = run(Context::background(), lab.lst(), {}, [&](std::int64_t, std::int64_t, const target&) {
    std::lock_guard lock(mu);
    tickAt.push_back(monoNow() - start);
  }, o);
  const Nanos wall = monoNow() - start;

  // Delay bound: every query of the slowest target costs exactly its delay.
  // Measured bound: per round the slowest target's measured queries (the
  // samples are in round order when nothing was lost), so server and
  // loopback time count too and only the engine's own overhead is left.
  Nanos slowest = 0, connect = 0, checks = 0;
  std::vector<Nanos> perRound(kRounds, 0);
  for (const auto& t : res->targets) {
    const Nanos d = cfg.delays.at(t->r->ID);
    slowest = std::max(slowest, d);
    checks = std::max(checks, kCheckQueries * d);
    connect = std::max(connect, t->hsParts.total + kWarmupQueries * d);
    if (!t->up || t->lost) {
      std::printf("  warning: %s/%s up=%d lost=%lld (%s)\n", t->r->ID.c_str(), std::string(protoId(t->proto)).c_str(), t->up,
                  static_cast<long long>(t->lost), t->err.c_str());
      continue;
    }
    for (int j = 0; j < kRounds; ++j) {
      const Nanos q = t->cached[j] + (j % 2 == 0 ? t->uncached[j / 2] : 0);
      perRound[j] = std::max(perRound[j], q);
    }
  }
  Nanos rounds = 0;
  for (Nanos r : perRound) rounds += r;
  const std::size_t n = res->targets.size();
  if (tickAt.size() == n * (kRounds + 2)) {
    std::printf("  phases (ms, measured/bound): connect %.1f/%.1f", ms(tickAt[n - 1]), ms(connect));
    for (int j = 0; j < kRounds; ++j)
      std::printf(" r%d %.1f/%.1f", j, ms(tickAt[n * (j + 2) - 1] - tickAt[n * (j + 1) - 1]), ms(perRound[j]));
    std::printf(" checks %.1f/%.1f\n", ms(wall - tickAt[n * (kRounds + 1) - 1]), ms(checks));
  }
  const Nanos delayBound = side + connect + (kRoundQueries + kCheckQueries) * slowest;
  const Nanos measuredBound = side + connect + rounds + checks;
  std::printf("%-28s %3zu targets  wall %7.1f ms | delay bound %7.1f ms ratio %.3f | measured bound %7.1f ms ratio %.3f"
              "  (side %.1f, connect %.1f, rounds %.1f)\n",
              cfg.label, res->targets.size(), ms(wall), ms(delayBound),
              static_cast<double>(wall) / static_cast<double>(delayBound), ms(measuredBound),
              static_cast<double>(wall) / static_cast<double>(measuredBound), ms(side), ms(connect), ms(rounds));
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  // The lab's certificates come from the test CA, whatever the shell trusts.
  ::setenv("SSL_CERT_FILE", TOVARIX_BENCH_CA, 1);
  // Memory first, before the lab's servers share the process.
  // --keep-queries: only the memory of a run that keeps every query.
  const bool keepQueries = argc > 1 && std::string(argv[1]) == "--keep-queries";
  memoryRun(keepQueries);
  if (keepQueries) return 0;

  Lab lab({.bootstrap = false, .origin = false, .doq = false});
  const std::map<std::string, Nanos> delays = {
      {"normal", 10 * kMillisecond}, {"servfail", 20 * kMillisecond}, {"ecs", 30 * kMillisecond},
      {"rewrite", 40 * kMillisecond}, {"slow", 50 * kMillisecond}};
  const std::map<std::string, Nanos> small = {{"normal", 2 * kMillisecond}, {"slow", 5 * kMillisecond}};
  const Config configs[] = {
      {"udp, delays 10-50 ms", {Proto::udp}, delays},
      {"udp+tcp+dot, delays 10-50 ms", {Proto::udp, Proto::tcp, Proto::dot}, delays},
      {"udp+tcp, delays 2-5 ms", {Proto::udp, Proto::tcp}, small},
      {"udp+tcp+dot, delays 2-5 ms", {Proto::udp, Proto::tcp, Proto::dot}, small},
  };
  for (const auto& c : configs) timingRun(lab, c);
  return 0;
}
