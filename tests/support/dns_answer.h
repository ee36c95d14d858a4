#pragma once
// Builds DNS replies for the test servers: normal answers and every kind of
// broken one a client must cope with. Shared by the UDP/TCP/DoT, DoH and DoQ
// test servers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transport/client.h"

namespace tovarix::testing {

/// ID and first question of a query, as a test server sees them.
struct dnsQuestion {
  std::uint16_t id = 0;
  std::string name;  // presentation form, fully qualified ("www.lab.test.")
  std::uint16_t type = 0;
};

/// The ID and first question of a query; nullopt when it does not decode.
std::optional<dnsQuestion> readQuestion(const Bytes& query);

/// One answer record. data is in zone-file form: "192.0.2.1", "2001:db8::1",
/// "\"ab\" \"cd\"" (TXT, two strings), "other.lab.test." (CNAME).
struct dnsRecord {
  std::string type;   // "A", "AAAA", "TXT", "CNAME", ...
  std::string data;
  std::string owner;  // empty: the question's name
  std::uint32_t ttl = 60;
};

/// How to answer one query. The defaults give a well-formed NOERROR reply
/// that mirrors the query's ID and question.
struct answerSpec {
  std::uint16_t rcode = 0;
  std::vector<dnsRecord> answers;
  bool ad = false;
  bool tc = false;
  bool qrClear = false;                 // looks like a query, not a reply
  std::optional<std::uint16_t> id;      // another ID than the query's
  std::optional<std::string> name;      // another question name
  std::optional<std::uint16_t> type;    // another question type
  bool noQuestion = false;              // empty question section
  int cutAnswer = -1;                   // this answer record is cut in half and ends the message
  bool edns = true;                     // echo an OPT record
};

/// A reply to query built as spec says. A query that does not decode gets a
/// bare FORMERR header with its ID (0 when it is shorter than 2 bytes).
Bytes makeAnswer(const Bytes& query, const answerSpec& spec = {});

/// Shorthands for records owned by the question's name.
inline dnsRecord recA(std::string ip) { return {"A", std::move(ip), ""}; }
inline dnsRecord recAAAA(std::string ip) { return {"AAAA", std::move(ip), ""}; }
inline dnsRecord recTXT(std::string quoted) { return {"TXT", std::move(quoted), ""}; }
inline dnsRecord recCNAME(std::string to) { return {"CNAME", std::move(to), ""}; }

}  // namespace tovarix::testing
