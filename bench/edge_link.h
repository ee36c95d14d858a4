#pragma once
// Links that delay packets, not connections: edge servers in a network
// namespace of their own, each link a tap pair joined through vde_switch and
// wirefilter (user space, at real-time priority), with static neighbour
// entries so that no ARP crosses a link. The caller's namespace is the
// client side; a packet socket on each client tap stamps every SYN leaving
// and every SYN-ACK arriving, in the kernel: the truth beside the engine.
//
// Needs root, vde_switch, wirefilter, ip, nsenter, chrt and setsid. The
// caller must be in a network namespace of its own (enterOwnNetns).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"

namespace tovarix {

/// Links one EdgeLinks can hold: each owns a /26 of 198.51.100.0/24.
inline constexpr std::size_t kMaxEdgeLinks = 4;

/// One link: its round trip and how many edge addresses sit behind it.
struct edgeLinkSpec {
  Nanos rtt = 0;      // whole milliseconds (wirefilter's unit), split across the two ways
  int addresses = 1;  // at most 50
};

class EdgeLinks {
 public:
  /// Builds every link and starts one edge server (accept, close) on all the
  /// addresses at port; the error names the step that failed.
  static Result<std::unique_ptr<EdgeLinks>> start(const std::vector<edgeLinkSpec>& links, int port);
  /// Stops the capture, the edge server, wirefilter and vde_switch (by the
  /// ids they were started with) and the edge namespace's holder.
  ~EdgeLinks();
  EdgeLinks(const EdgeLinks&) = delete;
  EdgeLinks& operator=(const EdgeLinks&) = delete;

  /// The edge addresses behind link i, in order.
  const std::vector<std::string>& addresses(std::size_t i) const;
  /// Forgets what was captured so far.
  void clear();
  /// For each address connected to since clear(): the smallest round trip
  /// from a SYN leaving to its SYN-ACK arriving, on the kernel's stamps.
  std::map<std::string, Nanos> synRoundTrips() const;

  struct impl;

 private:
  explicit EdgeLinks(std::unique_ptr<impl> p);
  std::unique_ptr<impl> impl_;
};

}  // namespace tovarix
