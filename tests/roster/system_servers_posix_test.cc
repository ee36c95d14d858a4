#include "platform/dns_servers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/paths.h"

namespace tovarix {
namespace {

TEST(SystemServers, ReadsResolvConfAndFollowsTheStub) {
  const std::string dir = testing::tempDir();
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  const auto plain = write("plain.conf",
                           "# comment\nsearch lan\nnameserver 192.168.1.1\nnameserver fe80::1%eth0\n"
                           "nameserver fec0::1\noptions edns0\nnameserver 2001:db8::53\n");
  const auto stub = write("stub.conf", "nameserver 127.0.0.53\noptions edns0 trust-ad\n");
  const auto upstream = write("upstream.conf", "nameserver 9.9.9.9\nnameserver 149.112.112.112\n");
  EXPECT_EQ(systemServersFrom(plain, upstream),
            (std::vector<std::string>{"192.168.1.1", "fe80::1", "2001:db8::53"}));
  EXPECT_EQ(systemServersFrom(stub, upstream), (std::vector<std::string>{"9.9.9.9", "149.112.112.112"}));
  EXPECT_EQ(systemServersFrom(stub, dir + "/missing"), (std::vector<std::string>{"127.0.0.53"}));
  EXPECT_TRUE(systemServersFrom(dir + "/missing", upstream).empty());
}

}  // namespace
}  // namespace tovarix
