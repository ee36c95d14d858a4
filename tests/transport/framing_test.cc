#include "transport/framing.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

// An in-memory stream: records each write call, serves reads from a buffer
// in small pieces to exercise partial reads.
class memStream final : public streamIO {
 public:
  Status write(const Context&, const std::uint8_t* data, std::size_t n) override {
    writes.emplace_back(data, data + n);
    return {};
  }
  Result<std::size_t> read(const Context&, std::uint8_t* buf, std::size_t n) override {
    std::size_t k = std::min({n, input.size() - pos, std::size_t{3}});
    std::copy_n(input.begin() + pos, k, buf);
    pos += k;
    return k;
  }
  std::vector<Bytes> writes;
  Bytes input;
  std::size_t pos = 0;
};

TEST(Framing, LengthAndMessageInOneWrite) {
  memStream s;
  Bytes msg(300, 0xab);
  ASSERT_TRUE(writeFramed(Context::background(), s, msg));
  ASSERT_EQ(s.writes.size(), 1u);
  ASSERT_EQ(s.writes[0].size(), 302u);
  EXPECT_EQ(s.writes[0][0], 0x01);
  EXPECT_EQ(s.writes[0][1], 0x2c);
  EXPECT_FALSE(writeFramed(Context::background(), s, Bytes(kMaxFramed + 1)));
}

TEST(Framing, ReadsWholeMessagesAndReportsEarlyEnds) {
  memStream s;
  s.input = {0, 4, 1, 2, 3, 4, 0, 0, 0, 5, 9};
  auto a = readFramed(Context::background(), s);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Bytes{1, 2, 3, 4}));
  auto empty = readFramed(Context::background(), s);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto cut = readFramed(Context::background(), s);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text, "unexpected EOF");
  auto end = readFramed(Context::background(), s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text, "EOF");
}

}  // namespace
}  // namespace tovarix
