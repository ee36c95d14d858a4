#pragma once
// Which network a run was made on, as a key that runs on the same network
// share and a short text that names it.
#include <string>
#include <vector>

#include "bench/origin.h"

namespace tovarix {

struct networkKey {
  std::string key;    // stable and comparable: equal for runs on one network
  std::string label;  // for people: "AS3320 Deutsche Telekom AG, Berlin, DE"
};

/// From the origin when it names an AS or an organisation ("as3320 berlin
/// de": the AS number, not its name, which origin services spell apart),
/// else from the machine's own DNS servers, sorted ("dns 10.0.0.1
/// fd00::1"), else from the origin's country alone; "unknown" when none is
/// known. Case and runs of spaces never make two keys differ.
networkKey networkOf(const Origin* from, const std::vector<std::string>& ownServers);

}  // namespace tovarix
