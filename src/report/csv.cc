#include "report/csv.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace tovarix {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::string_view kHeader =
    "resolver,protocol,address,phase,round,name,start_ms,rtt_us,rcode,addresses,error,"
    "wait_us,tcp_us,tls_us,quic_us,retry_us,error_step,error_kind";
constexpr Nanos kMicrosecond = 1000;
constexpr std::size_t kFlushAt = 1 << 16;  // one write per this many bytes, not one per row

// Whole microseconds as milliseconds with three decimals, by integer arithmetic
// so no locale can change the decimal point.
std::string fixedMs(Nanos ns) {
  const Nanos us = ns / kMicrosecond;
  const Nanos whole = us / 1000, frac = us % 1000;
  std::string f = std::to_string(frac < 0 ? -frac : frac);
  f.insert(0, 3 - f.size(), '0');
  return (ns < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." + f;
}

// An edge connect: the address connected to, its SYN round trip as both
// the row's round trip and its TCP step; no round, reply or other step.
std::string edgeLine(const target& t, const queryLog& log, const queryRow& q, const std::string& resolverAndProto) {
  const std::string_view name = q.name == queryRow::kNoText ? std::string_view() : log.text(q.name);
  const edgeHop* hop = edgeHopNamed(t, name);
  const std::string rtt = q.error == queryRow::kNoText ? std::to_string(q.rtt / kMicrosecond) : std::string();
  std::string line = resolverAndProto;
  line += csvField(hop ? hop->address : std::string()) + ",edge,,";
  line += csvField(name) + "," + fixedMs(q.start) + "," + rtt + ",,,";
  line += (q.error == queryRow::kNoText ? std::string() : csvField(log.text(q.error))) + ",,";
  line += rtt + ",,,," + std::string(failStepId(q.failStep)) + "," + std::string(failKindId(q.failKind));
  return line;
}

std::string rowLine(const result& res, const queryLog& log, const queryRow& q) {
  const target& t = *res.targets[q.target];
  const auto text = [&](std::uint32_t i) { return i == queryRow::kNoText ? std::string() : csvField(log.text(i)); };
  std::string line;
  line += csvField(t.r ? t.r->ID : std::string()) + ",";
  line += csvField(protoId(t.proto)) + ",";
  if (q.phase == queryPhase::edge) return edgeLine(t, log, q, line);
  line += csvField(t.ip) + ",";
  line += std::string(phaseName(q.phase)) + ",";
  line += (q.round == queryRow::kNoRound ? std::string() : std::to_string(q.round)) + ",";
  line += text(q.name) + ",";
  line += fixedMs(q.start) + ",";
  // A query that failed outright has no round trip to show, nor has UDP's
  // connect row, which sent nothing.
  const bool setUpless = q.phase == queryPhase::connect && !t.handshakes();
  const bool timed = !setUpless && (q.error == queryRow::kNoText || q.rtt > 0);
  line += (timed ? std::to_string(q.rtt / kMicrosecond) : std::string()) + ",";
  line += (q.answered ? std::to_string(q.rcode) : std::string()) + ",";
  line += (q.answered ? std::to_string(q.addrs) : std::string()) + ",";
  line += text(q.error) + ",";
  line += (q.waitUs == queryRow::kNoWait ? std::string() : std::to_string(q.waitUs));
  // A target connects once in a run: a connect row that worked is its handshake.
  const bool hs = q.phase == queryPhase::connect && q.error == queryRow::kNoText;
  for (Nanos step : {t.hsParts.tcp, t.hsParts.tls, t.hsParts.quic, t.hsParts.retry})
    line += "," + (hs && step >= 0 ? std::to_string(step / kMicrosecond) : std::string());
  line += "," + std::string(failStepId(q.failStep)) + "," + std::string(failKindId(q.failKind));
  return line;
}

}  // namespace

std::string csvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void printCsv(Writer& w, const result& res) {
  w.write(std::string(kHeader) + std::string(kEol));
  if (!res.queries) return;
  const queryLog& log = *res.queries;
  const auto& rows = log.rows();
  // Rows are recorded as queries end; a reader expects them as they began.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].start < rows[b].start; });
  std::string chunk;
  for (std::size_t i : order) {
    chunk += rowLine(res, log, rows[i]);
    chunk += kEol;
    if (chunk.size() >= kFlushAt) {
      w.write(chunk);
      chunk.clear();
    }
  }
  w.write(chunk);
}

}  // namespace tovarix
