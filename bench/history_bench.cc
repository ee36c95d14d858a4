// What keeping every run costs: a year of hourly runs of the default
// list's size (33 resolvers over 5 protocols, 10 cached and 5 uncached
// samples each, the waits of every stamped reply) recorded into a fresh
// history, pruned as the program prunes it; then the file's size, the time
// one record adds to a run, the open with its quick check, the trend over
// 30 days and over the whole year, and the peak memory.
//
//   history_bench [--days N] [--dir DIR] [--keep] [--reuse]
// --reuse times the reading again on the file an earlier --keep left.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history/store.h"
#include "history/trend.h"

namespace tovarix {
namespace {

constexpr int kResolvers = 33;
constexpr Proto kProtos[] = {Proto::udp, Proto::tcp, Proto::dot, Proto::doh, Proto::doq};
constexpr int kCached = 10, kUncached = 5;
constexpr int kWaitsPerTarget = 16;       // warm-up, rounds and checks: replies with a kernel stamp
constexpr double kDownShare = 0.03;       // targets that fail in a run
constexpr std::int64_t kStart = 1767225600;  // 2026-01-01 00:00 UTC
constexpr std::int64_t kHour = 3600, kDay = 24 * kHour;
constexpr Nanos ms = kMillisecond;

struct benchArgs {
  int days = 365;
  std::string dir;
  bool keep = false;
  bool reuse = false;
};

benchArgs parseArgs(int argc, char** argv) {
  benchArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--keep") a.keep = true;
    else if (k == "--reuse") a.reuse = a.keep = true;
    else if (k == "--days" && i + 1 < argc) a.days = std::atoi(argv[++i]);
    else if (k == "--dir" && i + 1 < argc) a.dir = argv[++i];
  }
  return a;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Peak resident memory of the process so far, and since the last reset (Linux's VmHWM).
double peakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024;
}
double hwmMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  return -1;
}
void resetHwm() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The list's resolvers: a base latency each, some far away.
struct fakeResolver {
  std::string id, name;
  Nanos base;
};

std::vector<fakeResolver> fakeList(std::mt19937_64& rng) {
  std::vector<fakeResolver> out;
  std::lognormal_distribution<double> baseMs(3.0, 0.7);
  for (int i = 0; i < kResolvers; ++i)
    out.push_back({"resolver" + std::to_string(i), "Resolver number " + std::to_string(i),
                   static_cast<Nanos>(std::clamp(baseMs(rng), 3.0, 250.0) * ms)});
  return out;
}

targetRecord fakeTarget(const fakeResolver& r, Proto p, int hour, std::mt19937_64& rng) {
  targetRecord t;
  t.resolverId = r.id;
  t.name = r.name;
  t.group = "global";
  t.udp = {"192.0.2." + r.id.substr(8), "198.51.100." + r.id.substr(8)};
  t.udp6 = {"2001:db8::" + r.id.substr(8)};
  if (p == Proto::dot || p == Proto::doq) t.ep = endpoint{"dns." + r.id + ".example", "", {}, {}, false};
  if (p == Proto::doh) t.ep = endpoint{"", "https://dns." + r.id + ".example/dns-query", {}, {}, true};
  t.proto = p;
  t.ip = t.udp[0];
  t.host = t.ep ? t.ep->Host : "";
  t.url = t.ep ? t.ep->URL : "";
  measurements& m = t.m;
  std::uniform_real_distribution<double> u(0, 1);
  if (u(rng) < kDownShare) {
    m.err = "connect " + t.ip + ":853: timed out";
    m.errStep = FailStep::connect;
    m.errKind = FailKind::timedOut;
    m.sent = 1;
    m.lost = 1;
    return t;
  }
  // Evenings are slower; every sample jitters around the resolver's base.
  const double evening = hour >= 18 && hour <= 23 ? 1.25 : 1.0;
  const double protoCost = p == Proto::udp ? 1.0 : 1.1;
  std::lognormal_distribution<double> jitter(0, 0.15);
  const auto sample = [&](double scale) {
    return static_cast<Nanos>(static_cast<double>(r.base) * evening * protoCost * scale * jitter(rng));
  };
  m.up = true;
  for (int i = 0; i < kCached; ++i) m.cached.push_back(sample(1));
  for (int i = 0; i < kUncached; ++i) m.uncached.push_back(sample(4));
  m.sent = kCached + kUncached;
  m.lost = u(rng) < 0.05 ? 1 : 0;
  m.netRtt = sample(0.9);
  if (p != Proto::udp) {
    m.hsParts.tcp = p == Proto::doq ? -1 : sample(1);
    m.hsParts.tls = p == Proto::tcp ? -1 : sample(1.1);
    m.hsParts.quic = p == Proto::doq ? sample(1.1) : -1;
    m.hsParts.total = std::max<Nanos>(0, m.hsParts.tcp) + std::max<Nanos>(0, m.hsParts.tls) +
                      std::max<Nanos>(0, m.hsParts.quic);
  }
  m.hsParts.kernel = true;
  m.dnssec = 1;
  m.ecs = 0;
  m.egress = "203.0.113." + std::to_string(rng() % 4);
  m.altSvcH3 = p == Proto::doh;
  return t;
}

runRecord fakeRun(std::int64_t at, const std::vector<fakeResolver>& list, std::mt19937_64& rng) {
  runRecord r;
  r.at = at;
  r.hour = static_cast<int>((at / kHour) % 24);
  r.weekday = static_cast<int>((at / kDay + 4) % 7);
  r.version = "0.9.1";
  r.options = "";
  r.fam = "IPv4";
  r.network = {"as3320 berlin de", "AS3320 Deutsche Telekom AG, Berlin, DE"};
  r.names = {"www.google.com", "www.wikipedia.org", "www.amazon.com"};
  r.from = Origin{3320, "Deutsche Telekom AG", "Berlin", "DE"};
  for (const auto& res : list)
    for (Proto p : kProtos) r.targets.push_back(fakeTarget(res, p, r.hour, rng));
  std::exponential_distribution<double> waitUs(1.0 / 25);
  for (std::size_t i = 0; i < r.targets.size() * kWaitsPerTarget; ++i)
    r.busy.waits.push_back(static_cast<Nanos>(waitUs(rng) * 1000));
  std::sort(r.busy.waits.begin(), r.busy.waits.end());
  return r;
}

double quantileMs(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A few more runs as the program records each: open (with the quick
// check), record, close (which checkpoints the write-ahead log into the file).
bool asTheProgramDoes(const std::string& path, std::int64_t at, const std::vector<fakeResolver>& list,
                      std::mt19937_64& rng) {
  constexpr int kRuns = 10;
  std::vector<double> open, record, close;
  for (int i = 0; i < kRuns; ++i) {
    const runRecord rec = fakeRun(at + i * kHour, list, rng);
    auto t0 = std::chrono::steady_clock::now();
    auto store = historyStore::open(path);
    open.push_back(msSince(t0));
    if (!store) {
      std::printf("open: %s\n", store.error().text.c_str());
      return false;
    }
    t0 = std::chrono::steady_clock::now();
    auto id = store->record(rec);
    record.push_back(msSince(t0));
    if (!id) return false;
    t0 = std::chrono::steady_clock::now();
    { historyStore gone = std::move(*store); }
    close.push_back(msSince(t0));
  }
  std::printf("one run as the program records it (%d runs, median / max): open with quick check %.1f / %.1f ms, "
              "record %.2f / %.2f ms, close %.2f / %.2f ms\n",
              kRuns, quantileMs(open, 0.5), quantileMs(open, 1), quantileMs(record, 0.5), quantileMs(record, 1),
              quantileMs(close, 0.5), quantileMs(close, 1));
  return true;
}

// The trend over runs since `since`, streamed from the store; its time and peak memory.
void timeTrend(historyStore& store, const char* what, std::int64_t since) {
  resetHwm();
  const auto t0 = std::chrono::steady_clock::now();
  trendBuilder b;
  std::int64_t targets = 0;
  auto st = store.eachRun({.since = since}, [&](const runFigures& r) {
    targets += static_cast<std::int64_t>(r.targets.size());
    b.add(r);
  });
  const trend t = b.finish();
  const double took = msSince(t0);
  if (!st) {
    std::printf("trend %s: %s\n", what, st.error().text.c_str());
    return;
  }
  std::printf("trend %-8s %5lld runs, %8lld target figures: %7.1f ms, peak memory %.1f MB; usual fastest %s in "
              "%lld of %lld runs (95 %% %.2f-%.2f)\n",
              what, static_cast<long long>(t.runs), static_cast<long long>(targets), took, hwmMB(),
              t.summary.usual.c_str(), static_cast<long long>(t.summary.usualShare.wins),
              static_cast<long long>(t.summary.usualShare.of), t.summary.usualShare.lo, t.summary.usualShare.hi);
}

int run(const benchArgs& a) {
  namespace fs = std::filesystem;
  const std::string dir = a.dir.empty() ? (fs::temp_directory_path() / "tovarix-history-bench").string() : a.dir;
  if (!a.reuse) fs::remove_all(dir);
  const std::string path = dir + "/history.sqlite";
  std::mt19937_64 rng(20261218);
  const auto list = fakeList(rng);
  const int runs = a.days * 24;
  std::printf("history bench: %d hourly runs (%d days) of %d targets (%d resolvers x %zu protocols), %d cached + %d "
              "uncached samples each; samples kept %lld days\n",
              runs, a.days, kResolvers * 5, kResolvers, std::size(kProtos), kCached, kUncached,
              static_cast<long long>(kKeepSamplesSeconds / kDay));

  std::vector<double> recordMs;
  if (!a.reuse) {
    auto store = historyStore::open(path);
    if (!store) {
      std::printf("open: %s\n", store.error().text.c_str());
      return 1;
    }
    for (int i = 0; i < runs; ++i) {
      const runRecord rec = fakeRun(kStart + i * kHour, list, rng);
      const auto t0 = std::chrono::steady_clock::now();
      auto id = store->record(rec);
      recordMs.push_back(msSince(t0));
      if (!id) {
        std::printf("record %d: %s\n", i, id.error().text.c_str());
        return 1;
      }
    }
  }
  if (!a.reuse) {
    std::printf("record into one open handle: median %.2f ms, p99 %.2f ms, max %.2f ms (daily prunes and the log's "
                "checkpoints included)\n",
                quantileMs(recordMs, 0.5), quantileMs(recordMs, 0.99), quantileMs(recordMs, 1));
    if (!asTheProgramDoes(path, kStart + static_cast<std::int64_t>(runs) * kHour, list, rng)) return 1;
  }
  const double fileMB = static_cast<double>(fs::file_size(path)) / (1 << 20);

  auto store = historyStore::open(path);
  if (!store) {
    std::printf("reopen: %s\n", store.error().text.c_str());
    return 1;
  }
  auto used = store->usedBytes();
  std::printf("database: %.1f MB on disk (%.1f MB in use; %.0f bytes a run), bound %.0f MB\n", fileMB,
              used ? static_cast<double>(*used) / (1 << 20) : -1.0, used ? static_cast<double>(*used) / runs : -1.0,
              static_cast<double>(kHistorySizeBound) / (1 << 20));
  const std::int64_t end = kStart + static_cast<std::int64_t>(runs) * kHour;
  timeTrend(*store, "30 days", end - 30 * kDay);
  timeTrend(*store, "all", 0);
  std::printf("peak memory of the process: %.1f MB\n", peakMB());
  if (!a.keep) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) { return tovarix::run(tovarix::parseArgs(argc, argv)); }
