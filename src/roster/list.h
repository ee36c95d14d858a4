#pragma once
// The resolver list document: its records, validation, sources and listing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/writer.h"

namespace tovarix {

struct endpoint {
  std::string Host;                // "host": DoT/DoQ TLS name
  std::string URL;                 // "url": DoH URL
  std::vector<std::string> IPs;    // "ips"
  std::vector<std::string> IPs6;   // "ips6"
  bool H3 = false;                 // "h3": DoH: the URL also answers over HTTP/3
};

/// An optional endpoint kept apart from its resolver: held inline, three of
/// them would cost 384 bytes a resolver whether set or not, and a discovery
/// holds 100,000 resolvers that mostly have none. Reads like std::optional.
class endpointSlot {
 public:
  endpointSlot() = default;
  endpointSlot(std::nullopt_t) {}
  endpointSlot(endpoint e) : p_(std::make_unique<endpoint>(std::move(e))) {}
  endpointSlot(const std::optional<endpoint>& e) : p_(e ? std::make_unique<endpoint>(*e) : nullptr) {}
  endpointSlot(const endpointSlot& o) : p_(o.p_ ? std::make_unique<endpoint>(*o.p_) : nullptr) {}
  endpointSlot(endpointSlot&&) noexcept = default;
  endpointSlot& operator=(const endpointSlot& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<endpoint>(*o.p_) : nullptr;
    return *this;
  }
  endpointSlot& operator=(endpointSlot&&) noexcept = default;
  endpointSlot& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  /// A copy as std::optional, for code that keeps one of its own.
  operator std::optional<endpoint>() const { return p_ ? std::optional<endpoint>(*p_) : std::nullopt; }

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  endpoint& operator*() { return *p_; }
  const endpoint& operator*() const { return *p_; }
  endpoint* operator->() { return p_.get(); }
  const endpoint* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<endpoint> p_;
};

struct resolver {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string Group;               // "group"
  std::string CC;                  // "cc"
  std::string Site;                // "site"
  std::vector<std::string> UDP;    // "udp"
  std::vector<std::string> UDP6;   // "udp6"
  endpointSlot DoT;                // "dot"
  endpointSlot DoH;                // "doh"
  endpointSlot DoQ;                // "doq"
};

struct checks {
  std::string Bad;   // "dnssec_bad"
  std::string Good;  // "dnssec_good"
  std::string ECS;   // "ecs"
  std::vector<std::string> Edge;  // "edge": names whose answer depends on who asks; may be empty
  std::string EdgeBaseline;       // "edge_baseline": an anycast name, the same server whoever asks; may be empty
};

struct list {
  std::int64_t Version = 0;             // "version"
  std::vector<std::string> Names;       // "names"
  std::string NXZone;                   // "nxzone"
  checks Checks;                        // "checks"
  std::vector<resolver> Resolvers;      // "resolvers"
};

/// Decodes and validates a list document; the error is the JSON reader's text
/// or "not a resolver list this version understands".
Result<std::shared_ptr<const list>> parseList(std::string_view bytes);

/// The resolvers of a document shaped like a list, without the checks
/// parseList makes on the rest (version, names); errors as parseList's.
Result<std::vector<resolver>> readResolvers(std::string_view bytes);

/// What loadList returns: the list (null on error), its source label, the error.
struct loadedList {
  std::shared_ptr<const list> lst;
  std::string label;
  std::optional<Error> err;
};

/// Loads from path (when not empty), the built-in copy (offline) or the list
/// server, falling back silently to the built-in copy labelled "built-in".
loadedList loadList(const std::string& path, bool offline);

/// The --list output: one line per resolver.
void printList(Writer& out, const list& l);

}  // namespace tovarix
