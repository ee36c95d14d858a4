/*
 * Builds a candidateSet from raw bytes: readCandidates checks and trims them, readAny picks one
 * form from the content, and that form's reader turns entries into resolvers. The readers share
 * one collector, which drops duplicates, gives out ids and counts what was skipped. A bad entry is
 * counted and reading goes on, while a failed Status, such as too many candidates, ends the whole
 * read. add does not look at the address family, so the filtering has to come before it.
 */
#include "roster/candidates.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>

#include "core/text.h"
#include "platform/ip.h"
#include "roster/stamp.h"

namespace tovarix {
namespace {

constexpr std::string_view kGroup = "discovered";
constexpr std::string_view kStampScheme = "sdns://";
constexpr std::string_view kCsvColumn = "ip_address";
constexpr std::string_view kHeading = "## ";
constexpr int kPlainPort = 53;
constexpr int kTlsPort = 853;
constexpr int kMaxPort = 65535;

// ---- addresses ----

struct hostPort {
  std::string_view host;
  int port = 0;  // 0: none written
};

// The whole text must be a number from 1 to 65535: the end test refuses "53x", and 0 is refused
// because hostPort uses it for "none written".
std::optional<int> parsePort(std::string_view s) {
  int port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || port < 1 || port > kMaxPort) {
    return std::nullopt;
  }
  return port;
}

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 address has no port.
std::optional<hostPort> splitHostPort(std::string_view s) {
  // The host is a view into s and is not checked here; it may be empty, as in "[]" or ":53", so
  // callers test it themselves.
  if (s.starts_with('[')) {
    auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostPort hp{s.substr(1, close - 1)};
    auto rest = s.substr(close + 1);
    if (rest.empty()) return hp;
    if (!rest.starts_with(':')) return std::nullopt;
    auto port = parsePort(rest.substr(1));
    if (!port) return std::nullopt;
    hp.port = *port;
    return hp;
  }
  auto colon = s.find(':');
  // One colon sets off a port; a second one marks a bare IPv6 address, which is all host.
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return hostPort{s};
  auto port = parsePort(s.substr(colon + 1));
  if (!port) return std::nullopt;
  return hostPort{s.substr(0, colon), *port};
}

struct addrPort {
  IPAddr ip;
  int port = 0;
};

// Takes literal addresses only, so a host name gives nullopt. A written port wins over
// defaultPort, and the unmapped form of the address is what later decides its family and its key.
std::optional<addrPort> parseAddr(std::string_view s, int defaultPort) {
  auto hp = splitHostPort(s);
  if (!hp) return std::nullopt;
  auto ip = parseIP(hp->host);
  if (!ip) return std::nullopt;
  return addrPort{ip->unmapped(), hp->port ? hp->port : defaultPort};
}

// The form list files hold: the address alone on the default port.
std::string addrText(const addrPort& a, int defaultPort) {
  std::string ip = ipText(a.ip);
  if (a.port == defaultPort) return ip;
  // Without the brackets the port would read as one more group of the IPv6 address; splitHostPort
  // takes this form back apart.
  return (a.ip.v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(a.port);
}

// ---- the set being built ----

class collector {
 public:
  explicit collector(bool v6) : v6_(v6) {}
  // Readers raise unsupported and otherFamily here directly, but resolvers must grow through add,
  // or keys_ and ids_ would miss an entry.
  candidateSet set;

  // Counts as it answers, so ask once for each candidate.
  bool wantFamily(bool isV6) {
    if (isV6 == v6_) return true;
    ++set.otherFamily;
    return false;
  }
  bool v6() const { return v6_; }

  void bad(std::int64_t line) {
    ++set.badLines;
    // Later numbers are counted but not kept: seven bad lines give badLines 7 and five numbers.
    if (set.badLineNumbers.size() < kShownBadLines) set.badLineNumbers.push_back(line);
  }

  // key says what makes two candidates the same: protocol, address, host, path.
  Status add(resolver r, const std::string& key) {
    if (!keys_.insert(key).second) {
      ++set.duplicates;
      return {};
    }
    // Tested after the duplicates, so repeats do not use up the limit; the first one refused is
    // distinct candidate 100,001.
    if (static_cast<std::int64_t>(set.resolvers.size()) >= kMaxCandidates) {
      return Err(strf("the source holds more than %lld candidates", static_cast<long long>(kMaxCandidates)));
    }
    // Ids are compared in lower case and the first holder keeps its own: once "A1" is taken, a
    // later "a1" gets a generated id.
    if (r.ID.empty() || ids_.count(lowerASCII(r.ID))) r.ID = nextId();
    ids_.insert(lowerASCII(r.ID));
    r.Group = kGroup;
    set.resolvers.push_back(std::move(r));
    return {};
  }

 private:
  std::string nextId() {
    std::string id;
    // Steps over ids the source itself used: if a list brought "D1", the first generated id is
    // "d2".
    do id = "d" + std::to_string(++counter_);
    while (ids_.count(id));
    return id;
  }
  bool v6_;
  std::set<std::string> keys_;
  std::set<std::string> ids_;
  std::int64_t counter_ = 0;
};

Status addPlain(collector& c, const addrPort& a, const std::string& name) {
  if (!c.wantFamily(a.ip.v6)) return {};
  resolver r;
  // This text serves as address, fallback name and key. As it leaves out port 53, an address
  // written with and without ":53" is one candidate, and the first one read keeps its name.
  std::string text = addrText(a, kPlainPort);
  (a.ip.v6 ? r.UDP6 : r.UDP).push_back(text);
  r.Name = name.empty() ? text : name;
  return c.add(std::move(r), "udp|" + text);
}

// ---- stamps ----

Status addDoH(collector& c, const dnsStamp& s, const std::string& name, std::int64_t line) {
  auto hp = splitHostPort(s.host);
  // hp serves only as a check; the URL joins s.host, port included, and s.path as written, so the
  // path must bring its own slash.
  if (!hp || hp->host.empty() || !s.path.starts_with('/')) {
    c.bad(line);
    return {};
  }
  endpoint e;
  e.URL = "https://" + s.host + s.path;
  std::string ip;
  if (!s.addr.empty()) {
    auto a = parseAddr(s.addr, 0);
    if (!a) {
      c.bad(line);
      return {};
    }
    // Only a stamp with an address has a family; one without is kept in either run.
    if (!c.wantFamily(a->ip.v6)) return {};
    ip = ipText(a->ip);
    (a->ip.v6 ? e.IPs6 : e.IPs).push_back(ip);
  }
  resolver r;
  r.Name = name.empty() ? s.host : name;
  r.DoH = std::move(e);
  // The address is part of the key, so one host and path at two addresses makes two candidates.
  return c.add(std::move(r), "doh|" + ip + "|" + s.host + "|" + s.path);
}

Status addTls(collector& c, const dnsStamp& s, const std::string& name, std::int64_t line) {
  auto hp = splitHostPort(s.host);
  if (!hp || hp->host.empty()) {
    c.bad(line);
    return {};
  }
  endpoint e;
  e.Host = hp->host;
  std::string ip;
  if (!s.addr.empty()) {
    // The address's own port comes first, then the host's, then 853: a host "name:8853" with a
    // bare address gives that address on port 8853.
    auto a = parseAddr(s.addr, hp->port ? hp->port : kTlsPort);
    if (!a) {
      c.bad(line);
      return {};
    }
    if (!c.wantFamily(a->ip.v6)) return {};
    ip = addrText(*a, kTlsPort);
    (a->ip.v6 ? e.IPs6 : e.IPs).push_back(ip);
  } else if (hp->port && hp->port != kTlsPort) {
    ++c.set.unsupported;  // a looked-up host on another port has no form in a list
    return {};
  }
  const bool quic = s.kind == stampKind::doq;
  resolver r;
  r.Name = name.empty() ? e.Host : name;
  (quic ? r.DoQ : r.DoT) = std::move(e);
  // Uses hp->host, a view into s.host, because e and its Host have been moved into r by now.
  return c.add(std::move(r), std::string(quic ? "doq|" : "dot|") + ip + "|" + std::string(hp->host));
}

Status addStamp(collector& c, std::string_view text, const std::string& name, std::int64_t line) {
  auto s = parseStamp(text);
  if (!s) {
    c.bad(line);
    return {};
  }
  switch (s->kind) {
    case stampKind::plain: {
      auto a = parseAddr(s->addr, kPlainPort);
      if (!a) {
        c.bad(line);
        return {};
      }
      return addPlain(c, *a, name);
    }
    case stampKind::doh:
      return addDoH(c, *s, name, line);
    case stampKind::dot:
    case stampKind::doq:
      return addTls(c, *s, name, line);
    case stampKind::dnscrypt:
    case stampKind::unsupported:
      break;
  }
  // The stamp was read correctly but has no reader here, so it does not count as a bad line.
  ++c.set.unsupported;
  return {};
}

// The characters of URL base64; anything else, such as the closing bracket of a Markdown link,
// ends the stamp.
bool stampChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

// Stamps one a line or anywhere in Markdown; a "## name" heading names the
// stamps under it. A line that is an address alone is a plain candidate, so
// one file may list both.
Status readStamps(collector& c, const std::vector<std::string_view>& lines) {
  // Holds from one heading to the next, and is empty before the first.
  std::string name;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with(kHeading)) name = trimSpace(line.substr(kHeading.size()));
    if (line.find(kStampScheme) == std::string_view::npos) {
      // A line that does not parse is not counted as bad, since Markdown is mostly prose.
      if (auto a = parseAddr(trimSpace(line), kPlainPort)) {
        if (auto st = addPlain(c, *a, name); !st) return st;
      }
      continue;
    }
    // Goes on after each find, so several stamps on one line are all read, under the same name and
    // line number.
    for (auto at = line.find(kStampScheme); at != std::string_view::npos; at = line.find(kStampScheme, at + 1)) {
      auto end = at + kStampScheme.size();
      while (end < line.size() && stampChar(line[end])) ++end;
      if (end == at + kStampScheme.size()) continue;  // the scheme named in prose
      if (auto st = addStamp(c, line.substr(at, end - at), name, static_cast<std::int64_t>(i + 1)); !st) return st;
    }
  }
  return {};
}

// ---- CSV ----

// The fields of one CSV line; quoted fields may hold commas and "" for ".
std::vector<std::string> csvFields(std::string_view line) {
  // Starts with one field, so an empty line gives one empty field, and a,,"b,c" gives three: a, an
  // empty one, and b,c. Quotes do not carry over to the next line.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (quoted) {
      if (ch != '"') out.back() += ch;
      else if (i + 1 < line.size() && line[i + 1] == '"') out.back() += line[++i];
      else quoted = false;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  return out;
}

// Also serves as the test for the CSV form: nullopt tells readAny that this line is no header.
// Case and outer spaces do not matter.
std::optional<std::size_t> csvColumn(std::string_view header) {
  auto fields = csvFields(header);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (lowerASCII(trimSpace(fields[i])) == kCsvColumn) return i;
  }
  return std::nullopt;
}

Status readCsv(collector& c, const std::vector<std::string_view>& lines, std::size_t headerAt, std::size_t column) {
  for (std::size_t i = headerAt + 1; i < lines.size(); ++i) {
    if (trimSpace(lines[i]).empty()) continue;
    auto fields = csvFields(lines[i]);
    // A row too short to reach the column is a bad line, just like one whose address does not
    // parse.
    auto a = column < fields.size() ? parseAddr(trimSpace(fields[column]), kPlainPort) : std::nullopt;
    if (!a) {
      c.bad(static_cast<std::int64_t>(i + 1));
      continue;
    }
    if (auto st = addPlain(c, *a, ""); !st) return st;
  }
  return {};
}

// ---- address lines ----

Status readAddresses(collector& c, const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // With no '#', find gives npos and substr takes the whole line; a line that is all comment
    // ends up empty and is skipped uncounted.
    line = trimSpace(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    auto a = parseAddr(line, kPlainPort);
    if (!a) {
      c.bad(static_cast<std::int64_t>(i + 1));
      continue;
    }
    if (auto st = addPlain(c, *a, ""); !st) return st;
  }
  return {};
}

// ---- the program's own list ----

// Keeps the chosen family's addresses; an endpoint left with none of them
// but holding the other family's goes, one with none at all stays (its host
// is looked up).
bool keepFamily(endpointSlot& ep, bool v6) {
  if (!ep) return false;
  auto& mine = v6 ? ep->IPs6 : ep->IPs;
  auto& other = v6 ? ep->IPs : ep->IPs6;
  // Must be worked out before other is cleared, or the two cases would look alike.
  bool onlyOther = mine.empty() && !other.empty();
  other.clear();
  // An endpoint with neither Host nor URL goes too, whatever addresses it holds.
  if (onlyOther || (ep->Host.empty() && ep->URL.empty())) ep.reset();
  return ep.has_value();
}

Status readListDoc(collector& c, std::string_view bytes) {
  auto rs = readResolvers(bytes);
  if (!rs) return rs.error();
  for (auto& r : *rs) {
    // Taken before the filtering: a resolver left with nothing counts as otherFamily if it had
    // something, while an empty record is dropped uncounted.
    bool hadAny = !r.UDP.empty() || !r.UDP6.empty() || r.DoH || r.DoT || r.DoQ;
    (c.v6() ? r.UDP : r.UDP6).clear();
    bool any = !(c.v6() ? r.UDP6 : r.UDP).empty();
    // keepFamily stands before "|| any" so that it runs for each endpoint; the other way round, a
    // resolver with UDP addresses would skip it and keep the other family's IPs.
    for (auto* ep : {&r.DoH, &r.DoT, &r.DoQ}) any = keepFamily(*ep, c.v6()) || any;
    if (!any) {
      if (hadAny) ++c.set.otherFamily;
      continue;
    }
    // Built after the filtering, so resolvers that differ only in id, name or the other family's
    // addresses are duplicates, and before r is moved away.
    std::string key = "list|" + joinText(c.v6() ? r.UDP6 : r.UDP, ",") + "|" + (r.DoH ? r.DoH->URL : "") + "|" +
                      (r.DoT ? r.DoT->Host : "") + "|" + (r.DoQ ? r.DoQ->Host : "");
    if (r.Name.empty()) r.Name = r.ID;
    if (auto st = c.add(std::move(r), key); !st) return st;
  }
  return {};
}

// ---- the form ----

// Views into bytes, which outlive them: a large source is not copied line by line.
std::vector<std::string_view> linesOf(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const auto nl = bytes.find('\n', at);
    std::string_view line = bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Empty lines are kept too, so that index plus one is the line number reported for bad lines.
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    at = nl + 1;
  }
}

// body is bytes trimmed, for the test of the form; lines are counted in bytes.
Status readAny(collector& c, std::string_view bytes, std::string_view body) {
  // Tested first, because a JSON document may hold the stamp scheme inside a string.
  if (body.starts_with('{')) return readListDoc(c, body);
  auto lines = linesOf(bytes);
  // At most one candidate a line, mostly: room for all at once spares the
  // vector's doubling, which would hold two copies of a large set at its peak.
  c.set.resolvers.reserve(std::min<std::size_t>(lines.size(), static_cast<std::size_t>(kMaxCandidates)));
  // One stamp anywhere puts the whole source in this form.
  if (body.find(kStampScheme) != std::string_view::npos) return readStamps(c, lines);
  // The first line that is not blank nor a comment may be a CSV header.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = trimSpace(lines[i]);
    if (t.empty() || t.starts_with('#')) continue;
    if (auto col = csvColumn(t)) return readCsv(c, lines, i, *col);
    // Only that first line is tried; if it is no header, the source is read as address lines.
    break;
  }
  return readAddresses(c, lines);
}

}  // namespace

Result<candidateSet> readCandidates(std::string_view bytes, bool v6) {
  if (bytes.size() > kMaxSourceBytes) return Err("the source is larger than 16 MiB");
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Has to go before the form is tested, or a list document would not start with '{' and a first
  // address would not parse.
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  auto body = trimSpace(bytes);
  if (body.empty()) return Err("the source is empty");
  collector c(v6);
  if (auto st = readAny(c, bytes, body); !st) return st.error();
  // Gives back an oversized reserve: room for 1000 with 400 used is shrunk, with 500 used it
  // stays.
  if (c.set.resolvers.capacity() > 2 * c.set.resolvers.size()) c.set.resolvers.shrink_to_fit();
  if (c.set.resolvers.empty()) {
    std::string text = strf("no %s candidate in the source", v6 ? "IPv6" : "IPv4");
    if (c.set.badLines > 0) {
      // front is there whenever badLines is above 0, since bad stores the first number it is
      // given.
      text += strf(" (%lld bad lines, the first at line %lld)", static_cast<long long>(c.set.badLines),
                   static_cast<long long>(c.set.badLineNumbers.front()));
    }
    return Err(text);
  }
  // set is a member of c, not a local, so without the move it would be copied.
  return std::move(c.set);
}

}  // namespace tovarix
