#pragma once
// The built program, run as a person runs it, against resolvers on loopback:
// scriptable lab servers at fixed loopback addresses on port 53 (and 853 for
// DoT), described to the program by a resolver list file.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "support/dns_server.h"
#include "support/doh3_server.h"
#include "support/doq_server.h"
#include "support/edge_server.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/unbound_server.h"

namespace tovarix::testing {

/// How a lab resolver behaves.
struct labResolver {
  std::string id, name, group;
  std::string ip;             // 127.0.0.x
  bool answers = true;        // false: listed, but nothing listens there
  bool dot = false;           // also DoT on port 853, host dns.lab.test
  bool doh = false;           // also DoH on port 443, https://dns.lab.test/dns-query
  bool doq = false;           // also DoQ on UDP port 853 (answers every name with 192.0.2.1)
  bool doh3 = false;          // DoH also over HTTP/3 on UDP 443 (the list marks it h3; its DoH advertises it)
  Nanos delay = 0;        // before every reply
  Nanos quicHandshakeDelay = 0;  // DoQ and DoH3: before the server answers a new connection
  bool dropUncached = false;  // never answers names under the empty zone
  bool rewritesNx = false;    // answers names under the empty zone with an address
  bool unbound = false;       // a real unbound instead (it neither validates nor reports an egress)
  // Failures on purpose.
  std::string host;               // the TLS name of DoT, DoH and DoQ; empty: dns.lab.test
  bool tcp = true;                // false: nothing listens on TCP 53
  std::optional<Fault> dotFault;  // TCP 853 fails so instead of serving DoT
  std::optional<Fault> dohFault;  // TCP 443 likewise, instead of serving DoH
  std::optional<Fault> doqFault;  // UDP 853 likewise, instead of serving DoQ
  int dohStatus = 200;            // the DoH server's status for every request
  std::string doqAlpn;            // the one protocol the DoQ server speaks; empty: doq
  handlerFn handler;              // replaces the lab's answers on UDP, TCP and DoT when set
};

/// Lab servers and the resolver list file that names them. Every resolver
/// answers popular names with 192.0.2.1, the empty zone with NXDOMAIN,
/// validates DNSSEC and reports an egress address but no client subnet; it
/// sends the edge names to the lab's edge servers, which the Lab runs.
class Lab {
 public:
  explicit Lab(const std::vector<labResolver>& resolvers);
  /// The resolver list file, in a temporary folder.
  const std::string& listFile() const { return listFile_; }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<DnsServer>>> servers_;
  std::vector<std::unique_ptr<UnboundServer>> unbounds_;
  std::vector<std::unique_ptr<HttpsServer>> dohs_;
  std::vector<std::unique_ptr<DoqServer>> doqs_;
  std::vector<std::unique_ptr<Doh3Server>> doh3s_;
  std::vector<std::unique_ptr<FaultServer>> faults_;
  std::vector<std::unique_ptr<EdgeServer>> edges_;
  std::string listFile_;
};

/// The address the lab's servers give as their egress.
inline constexpr std::string_view kLabEgress = "192.0.2.53";

/// One run of the program with standard input from /dev/null and standard
/// output and error redirected to files.
struct programRun {
  int status = -1;  // -1: did not end in time, or ended by a signal
  std::string out, err;
};

struct runSpec {
  std::vector<std::string> args;
  std::string cwd;                // empty: a fresh temporary folder
  std::vector<std::string> env;   // added to the base environment
  mode_t umask = 022;
};

/// The environment every run starts from: its own HOME and config folder,
/// no update check, English, the test CA, and the sanitizer options.
std::vector<std::string> baseEnv(const std::string& home);

/// Runs the built program and waits for it (at most a few minutes).
programRun runTovarix(const runSpec& spec);

/// The whole file at path; empty when it cannot be read.
std::string slurp(const std::string& path);

/// True when the runs start another program than this build's: the Windows
/// exe under wine (TOVARIX_TEST_PROGRAM names its wrapper).
bool underWine();

/// The clock a run's handshakes end on here: "kernel" where the kernel
/// stamps arrivals, "program" for another program (the Windows exe under
/// wine) or a kernel interface that refuses stamps (qemu-user).
std::string handshakeClock();

}  // namespace tovarix::testing
