#pragma once
// The measurement lab: a set of DNS resolvers on fixed loopback addresses
// (port 53, DoT on 853, DoH on kLabDohPort), each with one known behaviour,
// plus the interceptor on the probe address, the bootstrap DoH resolvers and
// the origin services of the test build. Everything listens on 127.0.0.0/8.
//
// While a Lab lives, the engine's system resolver is replaced by a table
// (systemLookup), so nothing ever asks the machine's real DNS servers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "roster/list.h"
#include "support/dns_server.h"
#include "support/https_server.h"

namespace tovarix::testing {

/// DoH port of every lab resolver (each on its own address).
inline constexpr int kLabDohPort = 18447;

/// The names the lab list uses.
inline constexpr const char* kLabNames[] = {"www.lab.test", "mail.lab.test", "shop.lab.test"};
inline constexpr const char* kLabNXZone = "nx.lab.test";
inline constexpr const char* kLabBad = "www.bogus.lab.test";
inline constexpr const char* kLabGood = "www.signed.lab.test";
inline constexpr const char* kLabECS = "ecs.lab.test";

/// What the interceptor on the probe address does.
enum class Probe {
  none,       // nothing listens: every probe fails
  intercept,  // answers every UDP and TCP query on port 53
  tcpOnly,    // answers TCP only; UDP finds nothing
  inject,     // UDP only, and only for injectName
};

struct labOpts {
  Nanos slowDelay = 20 * kMillisecond;  // the "slow" resolver's delay on every answer
  Probe probe = Probe::none;
  bool bootstrap = true;  // the two bootstrap DoH resolvers
  bool origin = true;     // the origin services on 127.0.0.1:18445
  bool doq = true;        // DoQ on the "rewrite" resolver
};

/// One lab resolver: its list id, loopback address and the servers behind it.
struct labResolver {
  std::string id;
  std::string ip;
  std::unique_ptr<DnsServer> dns;          // port 53 (and 853 when it has DoT); null: nothing listens
  std::unique_ptr<HttpsServer> doh;        // kLabDohPort; null when it has no DoH
};

/// A DoH reply the bootstrap resolvers give for one host: the addresses of
/// the answer (A or AAAA by their text), or failure (HTTP 500).
struct bootAnswer {
  std::vector<std::string> addrs;
  bool fail = false;
};

class Lab {
 public:
  /// Starts every server; a server that cannot start fails the running test.
  explicit Lab(labOpts opts = {});
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  /// The lab's resolver list (parsed from listJson()).
  const list& lst() const { return *list_; }
  /// The list document, for the program itself (--resolvers FILE). The
  /// program asks the machine's resolver for "nohost": leave it out there.
  std::string listJson() const { return json_; }
  /// The resolver by id; null when the lab has none.
  labResolver* find(const std::string& id);

  /// Every query the resolver's DNS server received (UDP, TCP, DoT).
  std::vector<received> log(const std::string& id);
  /// Replaces one resolver's behaviour (the others keep theirs).
  void setHandler(const std::string& id, handlerFn h);

  /// The system resolver's answers for host; a host without an entry fails
  /// with "no such host". Calls are counted per host.
  void setSystem(const std::string& host, Result<std::vector<std::string>> addrs);
  int systemCalls(const std::string& host);
  /// The bootstrap DoH resolvers' answers (which = 1 or 2); a host without an
  /// entry gets an empty NOERROR answer.
  void setBootstrap(int which, const std::string& host, bootAnswer a);
  int bootstrapRequests(int which);

  /// Scripted answers of the origin services, by path ("/meta", "/json",
  /// "/cdn-cgi/trace"); a path without an entry gets 404.
  void setOrigin(const std::string& path, HttpReply r);
  /// Requests the origin services received, as "host path".
  std::vector<std::string> originRequests();

  /// Queries the interceptor received.
  std::vector<received> probeLog();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  std::shared_ptr<const list> list_;
  std::string json_;
};

/// The normal lab behaviour for a resolver at ip: popular names and anything
/// unknown get A 192.0.2.1, names under the NX zone NXDOMAIN, the ECS name a
/// TXT with ip (the egress an authoritative would see), the bogus name an
/// address (no validation), the edge names their lab addresses
/// (labEdgeAddr), no AD anywhere.
reaction labAnswer(const received& q, const std::string& ip);

/// Whether name (with or without the final dot) lies under zone.
bool underZone(const std::string& name, const std::string& zone);

}  // namespace tovarix::testing
