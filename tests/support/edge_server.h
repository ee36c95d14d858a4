#pragma once
// A CDN's edge server as the edge check meets it: a TCP listener that
// accepts every connection and closes it at once. And what the lab lists
// and lab resolvers say about edges.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace tovarix::testing {

/// The edge names of the lab lists, their baseline, and the addresses every
/// lab resolver answers them with (inside the test build's allowed block).
inline constexpr const char* kLabEdgeNames[] = {"a.edge.lab.test", "b.edge.lab.test"};
inline constexpr const char* kLabEdgeBase = "base.edge.lab.test";
inline constexpr const char* kLabEdgeAddrs[] = {"127.0.9.1", "127.0.9.2"};
inline constexpr const char* kLabEdgeBaseAddr = "127.0.9.10";

/// The address a lab resolver gives an edge name or the baseline; empty for
/// any other name.
std::string labEdgeAddr(const std::string& name);

class EdgeServer {
 public:
  /// Listens on ip (IPv4 loopback) at the build's edge port; another
  /// listener there may share it. A failure to listen fails the running test.
  explicit EdgeServer(const std::string& ip);
  ~EdgeServer();
  EdgeServer(const EdgeServer&) = delete;
  EdgeServer& operator=(const EdgeServer&) = delete;

  /// Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  /// The same once it reaches want, or when within has passed: a connect
  /// completes in the kernel before this server's thread takes it.
  int acceptedWithin(int want, std::chrono::milliseconds within = std::chrono::milliseconds(2000)) const;

 private:
  void serve();

  int fd_ = -1;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tovarix::testing
