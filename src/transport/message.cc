#include "transport/message.h"
#include "core/deleter.h"

#include <ldns/ldns.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tovarix {
namespace {

using PktPtr = std::unique_ptr<ldns_pkt, Deleter<ldns_pkt_free>>;
using RrPtr = std::unique_ptr<ldns_rr, Deleter<ldns_rr_free>>;
using RdfPtr = std::unique_ptr<ldns_rdf, Deleter<ldns_rdf_deep_free>>;
using BufPtr = std::unique_ptr<ldns_buffer, Deleter<ldns_buffer_free>>;

constexpr std::size_t kLabelLen = 12;
constexpr std::string_view kLabelChars = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kQueryBufStart = 128;
constexpr std::size_t kIPv4Len = 4;
constexpr std::size_t kIPv6Len = 16;

Error ldnsError(ldns_status s) { return Err(ldns_get_errorstr_by_id(s)); }

Status randomBytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return Err("random source failed");
  return {};
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::string ipv4Text(const std::uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// The first question of a message whose header is known to be complete;
// pos is left just after it.
Result<RrPtr> firstQuestion(const Bytes& msg, std::size_t& pos) {
  pos = LDNS_HEADER_SIZE;
  if (LDNS_QDCOUNT(msg.data()) == 0) return ldnsError(LDNS_STATUS_WIRE_INCOMPLETE_QUESTION);
  ldns_rr* rr = nullptr;
  ldns_status s = ldns_wire2rr(&rr, msg.data(), msg.size(), &pos, LDNS_SECTION_QUESTION);
  if (s != LDNS_STATUS_OK) return ldnsError(s);
  return RrPtr(rr);
}

// TXT rdata: each field is one character string (length byte + bytes).
std::string txtText(const ldns_rr* rr) {
  std::string out;
  for (std::size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
    const ldns_rdf* f = ldns_rr_rdf(rr, i);
    const std::uint8_t* d = ldns_rdf_data(f);
    std::size_t size = ldns_rdf_size(f);
    if (size == 0) continue;
    std::size_t n = std::min<std::size_t>(d[0], size - 1);
    out.append(reinterpret_cast<const char*>(d + 1), n);
  }
  return out;
}

// Reads one answer record into out; false when it is not what its type says.
bool takeRecord(const ldns_rr* rr, parsedReply& out) {
  const ldns_rdf* f = ldns_rr_rd_count(rr) > 0 ? ldns_rr_rdf(rr, 0) : nullptr;
  switch (ldns_rr_get_type(rr)) {
    case LDNS_RR_TYPE_A:
      if (!f || ldns_rdf_size(f) != kIPv4Len) return false;
      out.addrs.push_back(ipv4Text(ldns_rdf_data(f)));
      return true;
    case LDNS_RR_TYPE_AAAA: {
      if (!f || ldns_rdf_size(f) != kIPv6Len) return false;
      std::uint8_t a[kIPv6Len];
      std::copy_n(ldns_rdf_data(f), kIPv6Len, a);
      out.addrs.push_back(ipv6Text(a));
      return true;
    }
    case LDNS_RR_TYPE_TXT:
      out.texts.push_back(txtText(rr));
      return true;
    default:
      return true;
  }
}

}  // namespace

Result<std::string> randLabel() {
  std::array<std::uint8_t, kLabelLen> raw{};
  if (auto st = randomBytes(raw.data(), raw.size()); !st) return st.error();
  std::string out;
  for (auto b : raw) out += kLabelChars[b % kLabelChars.size()];
  return out;
}

Result<std::uint16_t> randId() {
  std::uint8_t raw[2];
  if (auto st = randomBytes(raw, sizeof raw); !st) return st.error();
  return read16(raw);
}

Result<Bytes> newQuery(std::string_view name, std::uint16_t type, std::uint16_t id) {
  std::string fq(name);
  if (fq.empty() || fq.back() != '.') fq += '.';

  ldns_rdf* owner = nullptr;
  if (ldns_status s = ldns_str2rdf_dname(&owner, fq.c_str()); s != LDNS_STATUS_OK) return ldnsError(s);
  RdfPtr ownerPtr(owner);

  PktPtr pkt(ldns_pkt_new());
  if (!pkt) return ldnsError(LDNS_STATUS_MEM_ERR);
  ldns_pkt_set_id(pkt.get(), id);
  ldns_pkt_set_rd(pkt.get(), true);
  ldns_pkt_set_ad(pkt.get(), true);

  RrPtr q(ldns_rr_new());
  if (!q) return ldnsError(LDNS_STATUS_MEM_ERR);
  ldns_rr_set_owner(q.get(), ownerPtr.release());
  ldns_rr_set_type(q.get(), static_cast<ldns_rr_type>(type));
  ldns_rr_set_class(q.get(), LDNS_RR_CLASS_IN);
  ldns_rr_set_question(q.get(), true);
  if (!ldns_pkt_push_rr(pkt.get(), LDNS_SECTION_QUESTION, q.release())) return ldnsError(LDNS_STATUS_MEM_ERR);

  // A non-zero payload size is what makes the encoder add the OPT record;
  // extended RCODE, version, DO and options all stay zero.
  ldns_pkt_set_edns_udp_size(pkt.get(), kEdnsPayload);

  BufPtr buf(ldns_buffer_new(kQueryBufStart));
  if (!buf) return ldnsError(LDNS_STATUS_MEM_ERR);
  if (ldns_status s = ldns_pkt2buffer_wire(buf.get(), pkt.get()); s != LDNS_STATUS_OK) return ldnsError(s);
  const auto* data = static_cast<const std::uint8_t*>(ldns_buffer_begin(buf.get()));
  return Bytes(data, data + ldns_buffer_position(buf.get()));
}

namespace {

Result<parsedReply> decodeReply(const Bytes& query, const Bytes& reply) {
  if (reply.size() < LDNS_HEADER_SIZE) return ldnsError(LDNS_STATUS_WIRE_INCOMPLETE_HEADER);
  const std::uint16_t queryId = query.size() >= 2 ? read16(query.data()) : 0;
  if (!LDNS_QR_WIRE(reply.data()) || LDNS_ID_WIRE(reply.data()) != queryId)
    return withFail(Err("reply for another query"), FailStep::query, FailKind::replyRejected, "ID mismatch");

  if (query.size() < LDNS_HEADER_SIZE) return ldnsError(LDNS_STATUS_WIRE_INCOMPLETE_HEADER);
  std::size_t qpos = 0;
  auto asked = firstQuestion(query, qpos);
  if (!asked) return asked.error();
  std::size_t pos = 0;
  auto got = firstQuestion(reply, pos);
  if (!got) return got.error();

  if (ldns_dname_compare(ldns_rr_owner(asked->get()), ldns_rr_owner(got->get())) != 0 ||
      ldns_rr_get_type(asked->get()) != ldns_rr_get_type(got->get()))
    return withFail(Err("reply for another name"), FailStep::query, FailKind::replyRejected, "name mismatch");

  for (std::uint16_t i = 1; i < LDNS_QDCOUNT(reply.data()); ++i) {
    ldns_rr* rr = nullptr;
    ldns_status s = ldns_wire2rr(&rr, reply.data(), reply.size(), &pos, LDNS_SECTION_QUESTION);
    if (s != LDNS_STATUS_OK) return ldnsError(s);
    ldns_rr_free(rr);
  }

  parsedReply out;
  out.rcode = LDNS_RCODE_WIRE(reply.data());
  out.ad = LDNS_AD_WIRE(reply.data()) != 0;

  // Record by record, so a cut record keeps what came before it.
  for (std::uint16_t i = 0; i < LDNS_ANCOUNT(reply.data()); ++i) {
    ldns_rr* raw = nullptr;
    if (ldns_wire2rr(&raw, reply.data(), reply.size(), &pos, LDNS_SECTION_ANSWER) != LDNS_STATUS_OK) break;
    RrPtr rr(raw);
    if (!takeRecord(rr.get(), out)) break;
  }
  return out;
}

}  // namespace

Result<parsedReply> parseReply(const Bytes& query, const Bytes& reply) {
  auto r = decodeReply(query, reply);
  if (r) return r;
  // Whatever the reason, the reply was refused; the mismatches carry their
  // own short reason, the decoder's text names the rest.
  Error e = r.error();
  if (e.fail == FailKind::none) e = withFail(e, FailStep::query, FailKind::replyRejected, e.text);
  return e;
}

std::string ipv6Text(const std::uint8_t (&a)[16]) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix, kMappedPrefix + 12, a)) return "::ffff:" + ipv4Text(a + 12);

  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = read16(a + 2 * i);
  // The longest run of two or more zero groups becomes "::"; the first wins a tie.
  int bestAt = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) bestAt = i, bestLen = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool lead = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int nib = (g[i] >> shift) & 0xf;
      if (lead && nib == 0 && shift > 0) continue;
      lead = false;
      out += kHex[nib];
    }
  }
  return out;
}

}  // namespace tovarix
