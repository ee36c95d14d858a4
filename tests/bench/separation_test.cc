#include "bench/separation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovarix {
namespace {

constexpr Nanos ms = kMillisecond;

std::vector<Nanos> millis(std::initializer_list<double> values) {
  std::vector<Nanos> out;
  for (double v : values) out.push_back(static_cast<Nanos>(v * 1e6));
  return out;
}

TEST(Separation, DecidesOnFixedSampleSets) {
  struct Case { const char* what; std::vector<Nanos> a, b; separation want; };
  const Case cases[] = {
      {"interleaved: clearly tied",
       millis({10.2, 12.1, 11.0, 13.4, 12.0, 11.3, 14.1, 10.6, 12.4, 13.0}),
       millis({11.1, 13.2, 12.2, 12.3, 10.4, 14.0, 11.2, 13.1, 12.5, 11.6}), separation::tied},
      {"no overlap: clearly apart",
       millis({8.1, 8.4, 8.2, 8.9, 8.3, 8.6, 8.0, 8.5, 8.8, 8.7}),
       millis({9.1, 9.4, 9.2, 9.9, 9.3, 9.6, 9.0, 9.5, 9.8, 9.7}), separation::apart},
      // A mean would drown in the one retransmission; ranks do not.
      {"apart despite an outlier",
       millis({8.1, 8.4, 8.2, 8.9, 8.3, 8.6, 8.0, 8.5, 8.8, 900}),
       millis({9.1, 9.4, 9.2, 9.9, 9.3, 9.6, 9.0, 9.5, 9.8, 9.7}), separation::apart},
      {"same value everywhere", std::vector<Nanos>(6, 5 * ms), std::vector<Nanos>(6, 5 * ms), separation::tied},
      {"five against five, apart", millis({1, 2, 3, 4, 5}), millis({6, 7, 8, 9, 10}), separation::apart},
      {"four samples on one side", millis({1, 2, 3, 4}), millis({6, 7, 8, 9, 10, 11, 12}), separation::tooFew},
      {"none on one side", {}, millis({6, 7, 8, 9, 10}), separation::tooFew},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(separate(c.a, c.b), c.want) << c.what;
    EXPECT_EQ(separate(c.b, c.a), c.want) << c.what << ", sets swapped";
  }
}

TEST(Separation, PValueMatchesTheNormalApproximation) {
  // U = 0 of 25 pairs: z = (12.5 - 0.5) / sqrt(25 * 11 / 12).
  EXPECT_NEAR(mannWhitneyP(millis({1, 2, 3, 4, 5}), millis({6, 7, 8, 9, 10})), 0.0121858, 1e-6);
  // Shared values take their mean rank and narrow the variance.
  EXPECT_NEAR(mannWhitneyP({1, 2, 2, 3}, {2, 3, 3, 4}), 0.17203, 1e-5);
  EXPECT_EQ(mannWhitneyP({}, {1, 2}), 1);

  std::vector<Nanos> a = millis({10.2, 12.1, 11.0, 13.4, 12.0, 11.3}), b = millis({9.1, 9.4, 9.2, 14.9, 9.3, 9.6});
  const double p = mannWhitneyP(a, b);
  std::reverse(a.begin(), a.end());
  std::rotate(b.begin(), b.begin() + 2, b.end());
  EXPECT_EQ(mannWhitneyP(a, b), p) << "the order of the samples does not matter";
}

}  // namespace
}  // namespace tovarix
