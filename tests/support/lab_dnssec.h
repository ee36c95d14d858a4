#pragma once
// The DNSSEC part of the lab: nsd serving a signed and a deliberately broken
// zone on 127.0.0.51, and a validating unbound on 127.0.0.50 (UDP and TCP on
// 53, DoT on 853, DoH on kLabDohPort) that trusts both zones' keys. Keys are
// made fresh for every start.
#include <string>

namespace tovarix::testing {

class LabDnssec {
 public:
  /// Signs the zones and starts both servers; failures are reported to the
  /// running test and leave running() false.
  LabDnssec();
  /// Stops both servers and waits for them.
  ~LabDnssec();
  LabDnssec(const LabDnssec&) = delete;
  LabDnssec& operator=(const LabDnssec&) = delete;

  bool running() const { return ready_; }
  /// Both servers' own output, for failure messages.
  std::string logText() const;

 private:
  std::string dir_;
  int nsd_ = -1;
  int unbound_ = -1;
  bool ready_ = false;
};

}  // namespace tovarix::testing
