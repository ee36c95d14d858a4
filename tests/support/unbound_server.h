#pragma once
// A real unbound, started in the foreground on a loopback address with UDP,
// TCP, DoT and DoH listeners and a small local zone. It answers only that
// zone and refuses everything else, so it never asks the outside world.
#include <cstdint>
#include <string>
#include <vector>

namespace tovarix::testing {

/// A port on loopback ip that is free for both UDP and TCP right now.
std::uint16_t freePort(const std::string& ip);

struct unboundOpts {
  std::string ip = "127.0.0.1";
  std::uint16_t port = 0;       // UDP and TCP; 0 picks a free port
  std::uint16_t tlsPort = 0;    // DoT; 0 picks a free port
  std::uint16_t httpsPort = 0;  // DoH (HTTP/2 only); 0 picks a free port
  /// local-data lines for the zone lab.test.
  std::vector<std::string> localData = {
      "www.lab.test. 300 IN A 192.0.2.1",
      "www.lab.test. 300 IN AAAA 2001:db8::1",
      "two.lab.test. 300 IN A 192.0.2.2",
      "two.lab.test. 300 IN A 192.0.2.3",
      "txt.lab.test. 300 IN TXT \"hello\" \"world\"",
      "warm.lab.test. 300 IN A 192.0.2.9",
  };
  /// Further lines for the server: clause.
  std::vector<std::string> extra;
};

class UnboundServer {
 public:
  /// Writes the configuration into a temporary folder, starts unbound and
  /// waits until it answers. A failure is reported to the running test.
  explicit UnboundServer(unboundOpts opts = {});
  /// Stops unbound and waits for it.
  ~UnboundServer();
  UnboundServer(const UnboundServer&) = delete;
  UnboundServer& operator=(const UnboundServer&) = delete;

  bool running() const { return ready_; }
  /// "ip:port" (brackets for IPv6) of each listener.
  std::string addr() const { return join(port_); }
  std::string tlsAddr() const { return join(tlsPort_); }
  std::string httpsAddr() const { return join(httpsPort_); }
  /// "https://HOST:PORT/dns-query" for a name in the test certificate.
  std::string dohUrl(const std::string& host = "dns.lab.test") const;
  /// unbound's own output, for failure messages.
  std::string logText() const;

 private:
  std::string join(std::uint16_t port) const;
  bool waitUntilAnswering();

  unboundOpts opts_;
  std::string dir_;
  std::uint16_t port_ = 0, tlsPort_ = 0, httpsPort_ = 0;
  int pid_ = -1;
  bool ready_ = false;
};

}  // namespace tovarix::testing
