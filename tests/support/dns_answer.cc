#include "support/dns_answer.h"
#include "core/deleter.h"

#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace tovarix::testing {
namespace {

using PktPtr = std::unique_ptr<ldns_pkt, Deleter<ldns_pkt_free>>;
using RrPtr = std::unique_ptr<ldns_rr, Deleter<ldns_rr_free>>;
using RdfPtr = std::unique_ptr<ldns_rdf, Deleter<ldns_rdf_deep_free>>;

constexpr std::uint16_t kFormErr = 1;
constexpr std::uint16_t kReplyPayload = 1232;

std::string fqdn(std::string n) {
  if (n.empty() || n.back() != '.') n += '.';
  return n;
}

RdfPtr dname(const std::string& name) {
  ldns_rdf* d = nullptr;
  if (ldns_str2rdf_dname(&d, fqdn(name).c_str()) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "bad test name " << name;
    ldns_str2rdf_dname(&d, ".");
  }
  return RdfPtr(d);
}

RrPtr record(const dnsRecord& r, const std::string& qname) {
  std::string owner = fqdn(r.owner.empty() ? qname : r.owner);
  std::string text = owner + " " + std::to_string(r.ttl) + " IN " + r.type + " " + r.data;
  ldns_rr* rr = nullptr;
  if (ldns_rr_new_frm_str(&rr, text.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "bad test record " << text;
    return nullptr;
  }
  return RrPtr(rr);
}

Bytes wire(const ldns_pkt* p) {
  std::uint8_t* buf = nullptr;
  std::size_t size = 0;
  if (ldns_pkt2wire(&buf, p, &size) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "cannot encode test reply";
    return {};
  }
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

Bytes formErr(const Bytes& query) {
  Bytes out(LDNS_HEADER_SIZE, 0);
  if (query.size() >= 2) out[0] = query[0], out[1] = query[1];
  out[2] = LDNS_QR_MASK;
  out[3] = kFormErr;
  return out;
}

}  // namespace

std::optional<dnsQuestion> readQuestion(const Bytes& query) {
  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, query.data(), query.size()) != LDNS_STATUS_OK) return std::nullopt;
  PktPtr p(raw);
  ldns_rr_list* qs = ldns_pkt_question(p.get());
  if (!qs || ldns_rr_list_rr_count(qs) == 0) return std::nullopt;
  ldns_rr* q = ldns_rr_list_rr(qs, 0);
  char* name = ldns_rdf2str(ldns_rr_owner(q));
  dnsQuestion out{ldns_pkt_id(p.get()), name ? name : "", static_cast<std::uint16_t>(ldns_rr_get_type(q))};
  std::free(name);
  return out;
}

Bytes makeAnswer(const Bytes& query, const answerSpec& spec) {
  auto q = readQuestion(query);
  if (!q) return formErr(query);

  PktPtr p(ldns_pkt_new());
  ldns_pkt_set_id(p.get(), spec.id.value_or(q->id));
  ldns_pkt_set_qr(p.get(), !spec.qrClear);
  ldns_pkt_set_rd(p.get(), true);
  ldns_pkt_set_ra(p.get(), true);
  ldns_pkt_set_ad(p.get(), spec.ad);
  ldns_pkt_set_tc(p.get(), spec.tc);
  ldns_pkt_set_rcode(p.get(), static_cast<std::uint8_t>(spec.rcode));

  if (!spec.noQuestion) {
    RrPtr qr(ldns_rr_new());
    ldns_rr_set_owner(qr.get(), dname(spec.name.value_or(q->name)).release());
    ldns_rr_set_type(qr.get(), static_cast<ldns_rr_type>(spec.type.value_or(q->type)));
    ldns_rr_set_class(qr.get(), LDNS_RR_CLASS_IN);
    ldns_rr_set_question(qr.get(), true);
    ldns_pkt_push_rr(p.get(), LDNS_SECTION_QUESTION, qr.release());
  }

  const std::size_t whole = spec.answers.size();
  const std::size_t kept = spec.cutAnswer >= 0 ? std::min<std::size_t>(spec.cutAnswer, whole) : whole;
  for (std::size_t i = 0; i < kept; ++i)
    if (auto rr = record(spec.answers[i], q->name)) ldns_pkt_push_rr(p.get(), LDNS_SECTION_ANSWER, rr.release());
  if (spec.edns && spec.cutAnswer < 0) ldns_pkt_set_edns_udp_size(p.get(), kReplyPayload);

  Bytes out = wire(p.get());
  if (kept == whole) return out;

  // Half of the cut record follows the whole ones, and the count still
  // claims every record, as a reply cut off in transit would.
  RrPtr cut = record(spec.answers[kept], q->name);
  std::uint8_t* buf = nullptr;
  std::size_t size = 0;
  if (!cut || ldns_rr2wire(&buf, cut.get(), LDNS_SECTION_ANSWER, &size) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "cannot encode the cut record";
    return out;
  }
  out.insert(out.end(), buf, buf + size / 2);
  std::free(buf);
  out[LDNS_ANCOUNT_OFF] = static_cast<std::uint8_t>(whole >> 8);
  out[LDNS_ANCOUNT_OFF + 1] = static_cast<std::uint8_t>(whole);
  return out;
}

}  // namespace tovarix::testing
