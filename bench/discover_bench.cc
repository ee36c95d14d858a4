// Discovery against crowds whose truth is known, beside brute force (every
// answering candidate asked the default rounds). For each crowd size and
// seed: were the finalists right, how many queries per candidate, how long;
// and what the cut cost where a member's tail breaks the cut's assumption.
// Runs in a network namespace of its own (root): the crowd listens on the
// wildcard address there and nothing else can see it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/discover.h"
#include "platform/open_files.h"
#include "support/crowd_server.h"

namespace tovarix {
namespace {

using testing::crowdConfig;
using testing::crowdKind;

constexpr int kTop = 10;
constexpr std::int64_t kBruteRounds = 10;  // the benchmark's default rounds
constexpr Nanos kTimeout = 2 * kSecond;

struct benchOpts {
  std::vector<std::size_t> sizes = {1000, 10000};
  int seeds = 20;
  int bruteSeedsSmall = 20;  // brute force at sizes up to 1000
  int bruteSeedsLarge = 3;   // and above
  double rate = 1000;
  bool detail = false;  // each run's counts on standard error
};

// One discovery's outcome against the truth.
struct outcome {
  bool right = false;
  double perCandidate = 0;
  double seconds = 0;
  double bound = 0;  // 1.3 x queries / rate + the timeout, in seconds
  int tailTop = 0;   // true top members whose tail breaks the assumption
  int tailCut = 0;   // of them, cut at the screen
};

bool honest(crowdKind k) { return k == crowdKind::answers || k == crowdKind::sometimesSlow; }

outcome judge(const crowdConfig& c, const list& l, const discovery& d, double rate) {
  outcome o;
  const auto truth = testing::trueTop(c, kTop);
  const Nanos kth = testing::trueMedian(c.members[truth.back()]);
  const Nanos tolerance = kth / 10 + kMillisecond / 2;
  o.right = d.finalists.size() == static_cast<std::size_t>(kTop);
  for (const standing& f : d.finalists) {
    const auto& m = c.members[static_cast<std::size_t>(f.r - l.Resolvers.data())];
    if (!honest(m.kind) || testing::trueMedian(m) > kth + tolerance) o.right = false;
  }
  std::set<const resolver*> cut;
  for (const standing& s : d.others)
    if (s.where == stage::cut) cut.insert(s.r);
  for (std::size_t i : truth) {
    if (!testing::breaksTailRule(c.members[i])) continue;
    ++o.tailTop;
    o.tailCut += cut.count(&l.Resolvers[i]) > 0;
  }
  o.perCandidate = static_cast<double>(d.queries) / static_cast<double>(c.members.size());
  o.seconds = static_cast<double>(d.elapsed) / 1e9;
  o.bound = 1.3 * static_cast<double>(d.queries) / rate + static_cast<double>(kTimeout) / 1e9;
  return o;
}

outcome runOnce(const crowdConfig& c, const benchOpts& b, bool brute) {
  auto server = testing::CrowdServer::start(c);
  if (!server) {
    std::fprintf(stderr, "crowd: %s\n", server.error().text.c_str());
    std::exit(1);
  }
  const list l = testing::crowdCandidates(c);
  discoverOpts o;
  o.top = kTop;
  o.rate = b.rate;
  // The figures are about --rate; the NAT bound would only stretch the screen.
  o.newPerMinute = static_cast<std::int64_t>(b.rate * 60);
  o.timeout = kTimeout;
  o.budget = 30 * 60 * kSecond;
  o.workers = 1000;
  o.names = l.Names;
  o.nxZone = l.NXZone;
  o.bruteForce = brute;
  if (brute) o.maxRaceSamples = kBruteRounds;
  const discovery d = discover(Context::background(), l, o, nullptr);
  if (b.detail)
    std::fprintf(stderr, "\n  %s: %" PRId64 " answered, %" PRId64 " raced, %" PRId64 " rounds, %" PRId64
                 " queries, %.1f s\n", brute ? "brute" : "race", d.answered, d.raced, d.rounds, d.queries,
                 static_cast<double>(d.elapsed) / 1e9);
  return judge(c, l, d, b.rate);
}

struct tally {
  int runs = 0, right = 0, withinBound = 0, tailTop = 0, tailCut = 0;
  double perCandidate = 0, seconds = 0;
  void add(const outcome& o) {
    ++runs;
    right += o.right;
    withinBound += o.seconds <= o.bound;
    tailTop += o.tailTop;
    tailCut += o.tailCut;
    perCandidate += o.perCandidate;
    seconds += o.seconds;
  }
  double meanPer() const { return runs ? perCandidate / runs : 0; }
  double meanSeconds() const { return runs ? seconds / runs : 0; }
};

const char* verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

int run(const benchOpts& b) {
  if (auto st = testing::enterOwnNetns(); !st) {
    std::fprintf(stderr, "network namespace: %s (run as root)\n", st.error().text.c_str());
    return 1;
  }
  raiseOpenFileLimit();
  std::printf("discovery vs brute force, top %d, --rate %.0f, timeout %" PRId64 " ms, crowd in its own namespace\n",
              kTop, b.rate, kTimeout / kMillisecond);
  std::printf("%8s %-6s %5s %6s %9s %8s %7s %11s\n", "size", "method", "runs", "right", "q/cand", "wall s",
              "in bnd", "tail cut");
  bool allPass = true;
  for (std::size_t n : b.sizes) {
    tally race, brute;
    const int bruteSeeds = n <= 1000 ? b.bruteSeedsSmall : b.bruteSeedsLarge;
    for (int seed = 1; seed <= b.seeds; ++seed) {
      crowdConfig c = testing::makeCrowd(n, static_cast<std::uint64_t>(seed));
      c.wildcard = true;
      race.add(runOnce(c, b, false));
      if (seed <= bruteSeeds) brute.add(runOnce(c, b, true));
      std::fprintf(stderr, "\r  %zu: seed %d/%d", n, seed, b.seeds);
    }
    std::fprintf(stderr, "\n");
    for (const auto& [name, t] : {std::pair<const char*, const tally&>{"race", race}, {"brute", brute}})
      std::printf("%8zu %-6s %5d %3d/%-2d %9.2f %8.1f %4d/%-2d %6d/%-4d\n", n, name, t.runs, t.right, t.runs,
                  t.meanPer(), t.meanSeconds(), t.withinBound, t.runs, t.tailCut, t.tailTop);
    const double share = brute.meanPer() > 0 ? race.meanPer() / brute.meanPer() : 0;
    const double maxShare = n <= 1000 ? 1.0 / 3 : 1.0 / 5;
    const bool rightOk = race.right * 20 >= race.runs * 19;
    const bool asOften = brute.runs == 0 || race.right * brute.runs >= brute.right * race.runs;
    const bool cheap = share <= maxShare;
    const bool fast = race.withinBound == race.runs;
    std::printf("  right in >= 19 of 20: %s   as often as brute force: %s   queries %.2f of brute force "
                "(<= %.2f): %s   wall within 1.3 x q/rate + timeout: %s\n",
                verdict(rightOk), verdict(asOften), share, maxShare, verdict(cheap), verdict(fast));
    std::printf("  the cut on true top members whose tail breaks the assumption: %d of %d cut\n", race.tailCut,
                race.tailTop);
    allPass = allPass && rightOk && asOften && cheap && fast;
  }
  return allPass ? 0 : 2;
}

std::vector<std::size_t> parseSizes(const char* s) {
  std::vector<std::size_t> out;
  for (const char* p = s; *p;) {
    out.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
    if (*p == ',') ++p;
    else if (*p) break;
  }
  return out;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  tovarix::benchOpts b;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") b.sizes = tovarix::parseSizes(argv[i + 1]);
    else if (flag == "--seeds") b.seeds = std::atoi(argv[i + 1]);
    else if (flag == "--brute-seeds") b.bruteSeedsSmall = b.bruteSeedsLarge = std::atoi(argv[i + 1]);
    else if (flag == "--rate") b.rate = std::atof(argv[i + 1]);
    else if (flag == "--detail") b.detail = std::string(argv[i + 1]) == "1";
    else {
      std::fprintf(stderr, "usage: discover_bench [--sizes 1000,10000] [--seeds 20] [--brute-seeds N] [--rate 1000]\n");
      return 2;
    }
  }
  return tovarix::run(b);
}
