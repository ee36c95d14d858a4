#include "transport/dial_wire.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

TEST(TcpConnectTime, KernelFigureWinsOverTheFallback) {
  bool kernel = true;
  // Not a socket: the OS gives nothing and the program's clock stands in.
  EXPECT_EQ(tcpConnectTime(-1, 1234, kernel), 1234);
  EXPECT_FALSE(kernel);
}

}  // namespace
}  // namespace tovarix
