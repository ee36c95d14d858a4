#include "support/crowd_server.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "bench/race.h"

namespace tovarix::testing {
namespace {

// The share of a member's replies that are slow: tail or slow run.
double slowShare(const crowdMember& m) {
  if (m.kind == crowdKind::sometimesSlow) return m.slowEvery > 0 ? double(m.slowRun) / m.slowEvery : 0;
  return m.tailP;
}

// P(base + U x jitter <= x).
double uniformPart(const crowdMember& m, double x) {
  if (m.jitter <= 0) return x >= double(m.base) ? 1 : 0;
  return std::clamp((x - double(m.base)) / double(m.jitter), 0.0, 1.0);
}

// P(reply time <= x) over all queries, a loss never arriving.
double replyCdf(const crowdMember& m, double x) {
  const double p = slowShare(m);
  const double mul = std::max(m.tailMul, 1.0);
  return (1 - m.loss) * ((1 - p) * uniformPart(m, x) + p * uniformPart(m, x / mul));
}

// 127.77.1.1 + i, skipping .0 and .255 in the last octet.
std::string ipAt(const std::string& first, std::size_t i) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(first.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  std::uint64_t host = (std::uint64_t(c) << 8) | d;
  for (std::size_t k = 0; k < i; ++k) {
    ++host;
    if ((host & 0xff) == 0xff) host += 2;
    if ((host & 0xff) == 0) ++host;
  }
  b += unsigned(host >> 16);
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string((host >> 8) & 0xff) + "." +
         std::to_string(host & 0xff);
}

}  // namespace

const char* kindName(crowdKind k) {
  switch (k) {
    case crowdKind::answers: return "answers";
    case crowdKind::silent: return "silent";
    case crowdKind::refused: return "refused";
    case crowdKind::servfail: return "servfail";
    case crowdKind::nxRewrite: return "nx-rewrite";
    case crowdKind::sometimesSlow: return "sometimes-slow";
  }
  return "";
}

Nanos trueMedian(const crowdMember& m) {
  if (m.kind == crowdKind::silent || m.loss >= 0.5) return kLost;
  // The smallest x with P(reply <= x) >= 1/2, by bisection over nanoseconds.
  Nanos lo = 0;
  Nanos hi = Nanos(double(m.base + m.jitter) * std::max(m.tailMul, 1.0)) + 1;
  while (lo < hi) {
    const Nanos mid = lo + (hi - lo) / 2;
    if (replyCdf(m, double(mid)) >= 0.5) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

Nanos drawReply(const crowdMember& m, std::size_t query, double lost, double spread, double tail, bool stream) {
  if (m.kind == crowdKind::silent || (!stream && lost < m.loss)) return kLost;
  bool slow = tail < m.tailP;
  if (m.kind == crowdKind::sometimesSlow && m.slowEvery > 0)
    slow = int(query % std::size_t(m.slowEvery)) >= m.slowEvery - m.slowRun;
  const double t = double(m.base) + spread * double(m.jitter);
  return Nanos(slow ? t * std::max(m.tailMul, 1.0) : t);
}

bool breaksTailRule(const crowdMember& m) {
  const Nanos med = trueMedian(m);
  if (med == kLost) return false;
  return 1 - replyCdf(m, 3.0 * double(med)) > 1.0 / 20;
}

crowdConfig makeCrowd(std::size_t n, std::uint64_t seed, const crowdOptions& o) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const double best = double(o.best);
  auto logUniform = [&](double lo, double hi) { return lo * std::pow(hi / lo, u(rng)); };
  // A member with this median and a jitter of 10-40 % of it around it.
  auto member = [&](crowdKind k, double median) {
    crowdMember m;
    m.kind = k;
    m.jitter = Nanos(median * (0.1 + 0.3 * u(rng)));
    m.base = Nanos(median) - m.jitter / 2;
    const double r = u(rng);
    m.loss = r < 0.70 ? 0 : r < 0.95 ? 0.03 * u(rng) : 0.2;
    return m;
  };

  std::vector<crowdMember> all;
  auto share = [&](double s) { return std::size_t(std::llround(double(n) * s)); };
  const crowdKind bad[] = {crowdKind::silent, crowdKind::refused, crowdKind::servfail, crowdKind::nxRewrite};
  const double badShares[] = {o.silentShare, o.refusedShare, o.servfailShare, o.nxRewriteShare};
  // Bad kinds anywhere in speed: a fast REFUSED is the classic trap.
  for (int b = 0; b < 4; ++b)
    for (std::size_t i = 0; i < share(badShares[b]) && all.size() < n; ++i)
      all.push_back(member(bad[b], logUniform(0.5 * best, 40 * best)));
  for (std::size_t i = 0; i < share(o.sometimesSlowShare) && all.size() < n; ++i) {
    auto m = member(crowdKind::sometimesSlow, logUniform(2 * best, 10 * best));
    m.loss = 0;
    m.slowEvery = 10;
    m.slowRun = 3;
    m.tailMul = 10;
    all.push_back(m);
  }

  // Honest members: the top band, a near-tie and an exact tie at the K-th
  // place, close contenders, then the slow majority.
  const std::size_t firstHonest = all.size();
  const auto top = std::size_t(std::max(o.top, 1));
  double kth = best;
  for (std::size_t j = 0; j < top && all.size() < n; ++j) {
    kth = best * (1 + 0.06 * double(j));
    all.push_back(member(crowdKind::answers, kth));
    all.back().loss = std::min(all.back().loss, 0.03);
  }
  if (all.size() < n) all.push_back(all.back());  // the exact tie: the same distribution
  if (all.size() < n) {
    all.push_back(member(crowdKind::answers, kth * 1.01));
    all.back().loss = 0;  // a loss would move it off the near-tie
  }
  for (std::size_t j = 0; j < top && all.size() < n; ++j) all.push_back(member(crowdKind::answers, logUniform(1.6 * best, 3 * best)));
  while (all.size() < n) all.push_back(member(crowdKind::answers, logUniform(3 * best, 40 * best)));

  // Heavy tails among the honest: one in the top band (small enough a
  // shift to keep its place), the rest behind the tie, so the K-th place
  // stays as built.
  const std::size_t honest = all.size() - firstHonest;
  const std::size_t heavy = std::min(honest, share(o.heavyTailShare));
  const std::size_t behind = std::min(all.size(), firstHonest + top + 2);
  for (std::size_t h = 0; h < heavy; ++h) {
    std::size_t i = firstHonest + std::min<std::size_t>(2, honest - 1);
    if (h > 0 && behind < all.size()) i = behind + std::size_t(u(rng) * double(all.size() - behind));
    all[i].tailP = 0.12 + 0.08 * u(rng);
    all[i].tailMul = 4 + 4 * u(rng);
  }

  std::shuffle(all.begin(), all.end(), rng);
  crowdConfig c;
  c.seed = seed;
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i].ip = ipAt(o.firstIp, i);
    all[i].answerOctet = int(1 + i % 254);
  }
  c.members = std::move(all);
  return c;
}

list crowdCandidates(const crowdConfig& c) {
  list l;
  l.Version = 1;
  l.Names = {"www.lab.test", "mail.lab.test", "shop.lab.test"};
  l.NXZone = "nx.lab.test";
  for (std::size_t i = 0; i < c.members.size(); ++i) {
    resolver r;
    r.ID = "c" + std::to_string(i);
    r.Name = c.members[i].ip;
    r.UDP = {c.members[i].ip};
    l.Resolvers.push_back(std::move(r));
  }
  return l;
}

std::vector<std::size_t> trueTop(const crowdConfig& c, int top) {
  std::vector<std::pair<Nanos, std::size_t>> ranked;
  for (std::size_t i = 0; i < c.members.size(); ++i) {
    const auto& m = c.members[i];
    if (m.kind != crowdKind::answers && m.kind != crowdKind::sometimesSlow) continue;
    const Nanos med = trueMedian(m);
    if (med != kLost) ranked.emplace_back(med, i);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < ranked.size() && int(i) < top; ++i) out.push_back(ranked[i].second);
  return out;
}

}  // namespace tovarix::testing
