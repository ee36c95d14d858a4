#pragma once
// The two conversions local_time.cc needs from the system, each reading TZ
// afresh under one lock: tzset replaces the zone's texts, one caller at a time.
#include <cstdint>
#include <ctime>

namespace tovarix::os {

/// utcSeconds as local time into local; false when the system cannot.
bool toLocal(std::int64_t utcSeconds, std::tm& local);

/// The moment of a local time (mktime: local is normalised in place);
/// -1 when the system cannot convert it.
std::int64_t fromLocal(std::tm& local);

}  // namespace tovarix::os
