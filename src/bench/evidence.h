#pragma once
// The discovery race's statistics, as pure functions over reply times: an
// anytime confidence bound on a median, the bar built from references, the
// evidence that a candidate is slower than the bar, and the check of the
// tail premise the evidence leans on. No I/O; the engine asks.
//
// ---- Anytime bounds on a median ----------------------------------------
// For a value u below the true median m, each reply is at most u with
// chance at most 1/2, so the wealth of betting on "at most u" at odds 2,
//     M_n(u) = sum_j w_j prod_t (1 + l_j (1{x_t <= u} - 1/2)),
// is a test supermartingale; by Ville's inequality it ever reaches 1/alpha
// with chance at most alpha. The upper bound after n replies is the
// smallest reply whose count reaches that wealth, kept as the running
// minimum over n: it holds at every n at once, so looking after every
// reply costs nothing. The lower bound is the mirror image. A lost reply
// is infinitely slow (it counts against "at most u" for every u).
//
// ---- The bar -------------------------------------------------------------
// The references R are 2K candidates picked by their first reply; their
// later replies are independent of that pick, so with each upper bound at
// alpha = delta_bar / 2K the K-th smallest of them is at least the true
// K-th best median m_K with chance >= 1 - delta_bar, whatever R is.
//
// ---- The drop evidence ---------------------------------------------------
//     W = sum_c pi_c prod_t (1 - l_c + l_c 1{x_t > s_c T} / q(s_c))
// over tiers s (kDropTiers), with l = 1 on every tier and a second bet
// l = kSecondBet on s = 1, equal weights. q(s) bounds the chance that a
// reply of a top-K resolver lies beyond s x its median given that every
// earlier answered one did (the tail premise, tailProfile). A lost reply
// counts only as "slower than T": it feeds the s = 1 bets and is no bet on
// any other tier.
// For a member i of a fixed set of the K fastest, m_i <= m_K, so whenever
// T >= m_K, W(T) <= W(m_K), and W(m_K) is a test supermartingale under the
// premise: i is ever dropped with chance <= delta_drop / K when the rule
// is W >= K / delta_drop, judged after every reply against the newest T.
// In effect: one reply beyond 6T, two beyond 2.5T, three beyond 1.75T,
// four beyond 1.5T, or about 13 mostly above T.
#include <cstdint>
#include <string_view>
#include <vector>

#include "bench/race.h"
#include "core/clock.h"

namespace tovarix {

/// The tail premise the drop evidence assumes of every top-K resolver.
enum class tailProfile : std::uint8_t {
  steep,   // q(s) = 1/2 s^-4: runs beyond 2x its median at most 1 in 32 a reply, 3x 1 in 162, 4x 1 in 512
  tenfold,  // q(s) = 1/2 10^-(s-1)/2: 1 in 20 beyond 3x (the screening cut's premise)
  none,    // q(s) = 1/2: only that the median is the median
};
/// "steep", "tenfold", "none".
std::string_view tailProfileId(tailProfile p);

/// The tiers s of the drop evidence, in multiples of the bar.
inline constexpr double kDropTiers[] = {1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 5, 6, 8};
/// The second, cautious bet on s = 1.
inline constexpr double kSecondBet = 0.6;

/// q(s): the premise's bound on the chance of a reply beyond s x the median.
double tailBound(tailProfile p, double s);

/// W for replies (lost = kLost) against bar; 1 with no replies.
double dropEvidence(const std::vector<Nanos>& replies, Nanos bar, tailProfile p);

/// How delta is spent. screen: a top-K resolver lost at both screening
/// tries (K x (1/40)^2 under the premise); bar; the shown lower and upper
/// bounds; drops: the rest, at least kMinDropShare x delta.
struct deltaSplit {
  double screen = 0, bar = 0, lower = 0, upper = 0, drops = 0;
};
inline constexpr double kBarShare = 0.1;
inline constexpr double kShownShare = 0.05;  // each side
inline constexpr double kMinDropShare = 0.25;
inline constexpr double kScreenLossBound = 1.0 / 40;
deltaSplit splitDelta(double delta, int top);

/// K / delta_drop: the evidence that drops a candidate.
double dropThreshold(int top, double deltaDrop);

/// The running anytime upper bound on the median of replies, in arrival
/// order, at level alpha; kLost while no finite bound exists.
Nanos anytimeUpper(const std::vector<Nanos>& replies, double alpha);
/// The running anytime lower bound; 0 while no bound exists.
Nanos anytimeLower(const std::vector<Nanos>& replies, double alpha);

/// The bar: the top-th smallest anytime upper bound among the references'
/// replies, each at alpha; kLost when fewer than top are finite.
Nanos barOf(const std::vector<std::vector<Nanos>>& refs, int top, double alpha);

/// The check of a tail premise on the references: answered replies beyond
/// factor x their own reference's sample median, against the count a
/// premise share allows at one-sided level kTailCheckLevel.
struct tailCheck {
  std::int64_t replies = 0;  // answered replies looked at
  std::int64_t beyond = 0;
  std::int64_t allowed = 0;  // the most beyond that passes
  bool held = true;
};
inline constexpr double kTailCheckLevel = 0.01;
tailCheck checkTails(const std::vector<std::vector<Nanos>>& refs, double factor, double share);

/// The premise in use after checking the references: steep when its check
/// at 2x holds, else tenfold when its check at 3x holds, else none.
struct premise {
  tailProfile profile = tailProfile::steep;
  tailCheck steep, tenfold;
};
premise choosePremise(const std::vector<std::vector<Nanos>>& refs);

}  // namespace tovarix
