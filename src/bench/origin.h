#pragma once
// Where the machine runs from: place and network, never its address.
#include <cstdint>
#include <memory>
#include <string>

namespace tovarix {

struct Origin {
  std::int64_t ASN = 0;   // "asn"
  std::string Org;        // "org"
  std::string City;       // "city"
  std::string Country;    // "country"
};

/// Asks the origin services over the run's family; null when neither an
/// organisation nor a country was learnt. Bounded by its own time limits.
std::shared_ptr<const Origin> origin(bool v6);

}  // namespace tovarix
