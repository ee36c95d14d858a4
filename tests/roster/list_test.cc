/*
 * Checks how resolver lists are parsed, chosen and printed. Most parsing tests take a small valid
 * document from docWith or docWithChecks, change one part and compare the outcome through
 * expectParse, error text included. The BuiltinList fixture parses data/resolvers.json anew for
 * each of its tests, which hold it against the kBuiltin table row by row. The remaining tests
 * compare printList's output byte for byte and run loadList on local files and in offline mode,
 * without a server.
 */
#include "roster/list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json_read.h"
#include "core/text.h"
#include "support/paths.h"

namespace tovarix {
namespace {

// One text covers documents that are well-typed but unusable: another or no version, empty names,
// nxzone or resolvers, or a bare null. Wrong types get a message with the path instead.
constexpr std::string_view kNotAList = "not a resolver list this version understands";

// A valid document with one resolver; %s is spliced into the resolver record.
std::string docWith(std::string_view resolverExtra) {
  return strf(R"({"version": 1, "names": ["a.example"], "nxzone": "nx.example",
                 "resolvers": [{"id": "r1", "name": "R One", "udp": ["192.0.2.1"]%.*s}]})",
              static_cast<int>(resolverExtra.size()), resolverExtra.data());
}

// parseList accepts doc when wantErr is empty, else rejects it with exactly wantErr.
void expectParse(const std::string& doc, const std::string& wantErr, const std::string& what) {
  auto l = parseList(doc);
  if (wantErr.empty()) {
    EXPECT_TRUE(l) << what << ": " << (l ? "" : l.error().text);
  } else {
    // Fatal, since error() may be read only on a failed result. It returns from this helper alone,
    // so the caller's loop goes on with its next case.
    ASSERT_FALSE(l) << what;
    // Exact comparison: rewording a parser message means changing the tables below as well.
    EXPECT_EQ(l.error().text, wantErr) << what;
  }
}

// A valid document whose checks object is checks.
std::string docWithChecks(std::string_view checks) {
  // The argument has to be a complete JSON value, braces included, because it follows "checks":
  // directly.
  return strf(R"({"version": 1, "names": ["a.example"], "nxzone": "nx.example", "checks": %.*s,
                 "resolvers": [{"id": "r1", "name": "R One", "udp": ["192.0.2.1"]}]})",
              static_cast<int>(checks.size()), checks.data());
}

// The edge names are asked and connected to as written: anything that is no
// name of a host rejects the list, as a wrong type does.
// Endpoints live outside the resolver; a copy must still own its own.
TEST(EndpointSlot, CopiesOwnTheirEndpoint) {
  resolver a;
  a.DoT = endpoint{.Host = "dot.example"};
  resolver b = a;
  // Changes the copy only; a slot that shared its endpoint would change a as well, which the check
  // on a.DoT below would show.
  b.DoT->Host = "other.example";
  b.DoH = std::optional<endpoint>(endpoint{.URL = "https://doh.example/"});
  EXPECT_EQ(a.DoT->Host, "dot.example");
  EXPECT_FALSE(a.DoH);
  // Assignment over a filled slot: a takes b's host and gains a DoH. Clearing b.DoT next must
  // leave a.DoT in place.
  a = b;
  b.DoT = std::nullopt;
  ASSERT_TRUE(a.DoT && a.DoH);
  EXPECT_EQ(a.DoT->Host, "other.example");
  // A slot also converts to a plain optional holding the same endpoint.
  const std::optional<endpoint> kept = a.DoH;
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->URL, "https://doh.example/");
  EXPECT_FALSE(b.DoT.has_value());
}

TEST(ParseList, AcceptsOnlyDnsNamesAsEdgeNames) {
  // label63 has the greatest length a DNS label may have, so adding one "a" makes it 64 and
  // invalid. long254 is 63+1+63+1+63+1+62 = 254 characters, one over the limit for a whole name,
  // while each of its labels is within bounds; only the total can reject it.
  const std::string label63(63, 'a'), long254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                                std::string(63, 'c') + "." + std::string(62, 'd');
  struct Case { std::string checks; std::string wantErr; };  // "" = accepted
  // Builds the expected message for a refused name. The name is quoted by quoteText, and the path
  // includes the array index.
  const auto bad = [](const char* name, const char* path) {
    return strf("cannot read JSON string %s into \"%s\": not a DNS name", quoteText(name).c_str(), path);
  };
  // A null inside "edge" is refused like an empty name, yet a null "edge_baseline" counts as
  // absent. A trailing dot, a leading underscore, capitals and inner hyphens are allowed. Dotted
  // digits are refused even when they form no IPv4 address, as with 1.2.3.4.5. Duplicates are
  // found without regard to case or a trailing dot, so "A.example." repeats "a.example", and the
  // baseline is compared with the edge names too.
  const Case cases[] = {
      {R"({"ecs": "ecs.example"})", ""},
      {R"({"edge": [], "edge_baseline": null})", ""},
      {R"({"edge": ["a2.w10.akamai.net", "www.example.com.", "_x.Example-1.org"], "edge_baseline": "cf.example"})", ""},
      {R"({"edge": [")" + label63 + R"(.example"]})", ""},
      {R"({"edge": [""]})", bad("", "checks.edge[0]")},
      {R"({"edge": ["ok.example", null]})", bad("", "checks.edge[1]")},
      {R"({"edge": ["a b.example"]})", bad("a b.example", "checks.edge[0]")},
      {R"({"edge": [" a.example"]})", bad(" a.example", "checks.edge[0]")},
      {R"({"edge": [")" + label63 + R"(a.example"]})", bad((label63 + "a.example").c_str(), "checks.edge[0]")},
      {R"({"edge": [")" + long254 + R"("]})", bad(long254.c_str(), "checks.edge[0]")},
      {R"({"edge": ["a..example"]})", bad("a..example", "checks.edge[0]")},
      {R"({"edge": [".example"]})", bad(".example", "checks.edge[0]")},
      {R"({"edge": ["-a.example"]})", bad("-a.example", "checks.edge[0]")},
      {R"({"edge": ["a-.example"]})", bad("a-.example", "checks.edge[0]")},
      {R"({"edge": ["ünï.example"]})", bad("ünï.example", "checks.edge[0]")},
      {R"({"edge": ["192.0.2.1"]})", bad("192.0.2.1", "checks.edge[0]")},
      {R"({"edge": ["2001:db8::1"]})", bad("2001:db8::1", "checks.edge[0]")},
      {R"({"edge": ["1.2.3.4.5"]})", bad("1.2.3.4.5", "checks.edge[0]")},
      {R"({"edge": [7]})", "cannot read JSON integer into \"checks.edge[0]\" of type string"},
      {R"({"edge": "a.example"})", "cannot read JSON string into \"checks.edge\" of type array of strings"},
      {R"({"edge_baseline": ["a.example"]})", "cannot read JSON array into \"checks.edge_baseline\" of type string"},
      {R"({"edge_baseline": ""})", bad("", "checks.edge_baseline")},
      {R"({"edge_baseline": "1.1.1.1"})", bad("1.1.1.1", "checks.edge_baseline")},
      // Each name once: a second one would be asked and counted again.
      {R"({"edge": ["a.example", "A.example."]})", "cannot read JSON string \"A.example.\" into \"checks.edge[1]\": listed twice"},
      {R"({"edge": ["a.example"], "edge_baseline": "a.example"})",
       "cannot read JSON string \"a.example\" into \"checks.edge_baseline\": listed twice"},
  };
  for (const auto& c : cases) expectParse(docWithChecks(c.checks), c.wantErr, c.checks);
}

TEST(ParseList, ReadsTheEdgeNamesInOrder) {
  // Keys match in any letter case. The names are given as b before a, so a parser that sorted them
  // would fail here.
  auto l = parseList(docWithChecks(R"({"EDGE": ["b.example", "a.example"], "Edge_Baseline": "base.example"})"));
  ASSERT_TRUE(l) << l.error().text;
  EXPECT_EQ((*l)->Checks.Edge, (std::vector<std::string>{"b.example", "a.example"}));
  EXPECT_EQ((*l)->Checks.EdgeBaseline, "base.example");
  // A document without "checks" is accepted and leaves both fields empty.
  auto none = parseList(docWith(""));
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)->Checks.Edge.empty());
  EXPECT_TRUE((*none)->Checks.EdgeBaseline.empty());
}

TEST(ParseList, AcceptsOrRejectsDocuments) {
  struct Case { const char* what; std::string doc; std::string wantErr; };  // "" = accepted
  const std::string minimal = docWith("");
  // Documents that should fail on a type are otherwise close to valid, so the message has to come
  // from the part under test. Version must be written as an integer: 1.0 is refused even though
  // its value is 1. Paths run down to the element, as in resolvers[0].dot.ips[1] for the 7 in
  // second place. The last case also shows that an empty resolver record is accepted.
  const Case cases[] = {
      {"minimal", minimal, ""},
      {"version 2", R"({"version": 2, "names": ["a"], "nxzone": "nx", "resolvers": [{"id": "x"}]})",
       std::string(kNotAList)},
      {"no version", R"({"names": ["a"], "nxzone": "nx", "resolvers": [{"id": "x"}]})", std::string(kNotAList)},
      {"empty resolvers", R"({"version": 1, "names": ["a"], "nxzone": "nx", "resolvers": []})",
       std::string(kNotAList)},
      {"empty names", R"({"version": 1, "names": [], "nxzone": "nx", "resolvers": [{"id": "x"}]})",
       std::string(kNotAList)},
      {"empty nxzone", R"({"version": 1, "names": ["a"], "nxzone": "", "resolvers": [{"id": "x"}]})",
       std::string(kNotAList)},
      {"null document", "null", std::string(kNotAList)},
      {"version as string", R"({"version": "1", "names": ["a"], "nxzone": "nx", "resolvers": [{}]})",
       "cannot read JSON string into \"version\" of type integer"},
      {"version 1.0", R"({"version": 1.0, "names": ["a"], "nxzone": "nx", "resolvers": [{}]})",
       "cannot read JSON number into \"version\" of type integer"},
      {"document is an array", "[]", "cannot read JSON array into \"list\" of type object"},
      {"udp not a list", docWith(R"(, "udp": "192.0.2.1")"),
       "cannot read JSON string into \"resolvers[0].udp\" of type array of strings"},
      {"deep wrong type", docWith(R"(, "dot": {"host": "h", "ips": ["192.0.2.1", 7]})"),
       "cannot read JSON integer into \"resolvers[0].dot.ips[1]\" of type string"},
      {"endpoint not an object", docWith(R"(, "doh": "https://x/")"),
       "cannot read JSON string into \"resolvers[0].doh\" of type object"},
      {"checks not an object", R"({"version": 1, "names": ["a"], "nxzone": "nx", "checks": [],
                                   "resolvers": [{}]})",
       "cannot read JSON array into \"checks\" of type object"},
      {"extra keys anywhere", docWith(R"(, "dnssec": true, "blocks": "ads", "future": {"x": [1]})"), ""},
      {"h3 not a boolean", docWith(R"(, "doh": {"url": "https://x/", "h3": "yes"})"),
       "cannot read JSON string into \"resolvers[0].doh.h3\" of type boolean"},
      {"unknown key of any type", R"({"version": 1, "names": ["a"], "nxzone": "nx", "resolvers": [{}],
                                      "dnssec": "yes", "checks": {"other": 5}})",
       ""},
  };
  for (const auto& c : cases) expectParse(c.doc, c.wantErr, c.what);
}

// Newer lists add fields; a reader takes what it knows and skips the rest,
// which is also how a program from before "h3" reads a list that has it.
TEST(ParseList, ReadsH3AndSkipsFieldsItDoesNotKnow) {
  auto l = parseList(docWith(R"(, "doh": {"url": "https://x.example/dns-query", "h3": true, "h4": {"port": 8443},
                                        "ech": "AEX+DQ"},
                              "dot": {"host": "x.example", "h3": false}, "doh4": {"url": "https://x/"})"));
  ASSERT_TRUE(l) << l.error().text;
  const resolver& r = (*l)->Resolvers.at(0);
  ASSERT_TRUE(r.DoH);
  EXPECT_EQ(r.DoH->URL, "https://x.example/dns-query");
  EXPECT_TRUE(r.DoH->H3);
  ASSERT_TRUE(r.DoT);
  EXPECT_FALSE(r.DoT->H3);

  auto plain = parseList(docWith(R"(, "doh": {"url": "https://x.example/dns-query"})"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->Resolvers.at(0).DoH->H3) << "absent means DoH over HTTP/2 only";
}

TEST(ParseList, ReportsTheJsonReadersTextForBrokenJson) {
  // The binary string is given its length of 3 because it begins with a null byte; without the
  // length it would be an empty string and repeat the last case.
  for (std::string doc : {std::string("{\"version\": 1,"), std::string("\x00\x01\xff", 3), std::string("")}) {
    auto l = parseList(doc);
    ASSERT_FALSE(l);
    EXPECT_NE(l.error().text.find("parse error"), std::string::npos) << l.error().text;
  }
}

// Puts the tolerated irregularities in one document: keys in mixed case, repeated keys, a null
// endpoint and an empty one. For the first resolver "ID" gives "upper" and "id" then replaces it
// with "lower"; for the second, "id" occurs twice and "again" remains.
TEST(ParseList, DecodesLeniently) {
  auto l = parseList(R"({"Version": 1, "NAMES": ["a", "b"], "nxZone": "nx.example",
      "checks": {"DNSSEC_BAD": "bad.example", "dnssec_good": "good.example", "ecs": "ecs.example"},
      "resolvers": [
        {"ID": "upper", "id": "lower", "Name": "N", "GROUP": "region", "cc": "CZ", "site": "https://s",
         "udp": ["192.0.2.1", "192.0.2.2"], "udp6": ["2001:db8::1"],
         "dot": {"host": "dot.example", "ips": ["192.0.2.9"], "ips6": ["2001:db8::9"]},
         "doh": null,
         "doq": {}},
        {"id": "second", "id": "again"}
      ]})");
  ASSERT_TRUE(l) << l.error().text;
  // The first star opens the parse result, the second the shared pointer inside it. The reference
  // is valid as long as l is.
  const list& d = **l;
  EXPECT_EQ(d.Version, 1);
  EXPECT_EQ(d.Names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.NXZone, "nx.example");
  EXPECT_EQ(d.Checks.Bad, "bad.example");
  EXPECT_EQ(d.Checks.Good, "good.example");
  EXPECT_EQ(d.Checks.ECS, "ecs.example");
  // Fatal, because the elements are indexed below.
  ASSERT_EQ(d.Resolvers.size(), 2u);
  const resolver& r = d.Resolvers[0];
  EXPECT_EQ(r.ID, "lower") << "the key written last wins, whatever its case";
  EXPECT_EQ(r.Name, "N");
  EXPECT_EQ(r.Group, "region");
  EXPECT_EQ(r.CC, "CZ");
  EXPECT_EQ(r.Site, "https://s");
  EXPECT_EQ(r.UDP, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(r.UDP6, std::vector<std::string>{"2001:db8::1"});
  ASSERT_TRUE(r.DoT);
  EXPECT_EQ(r.DoT->Host, "dot.example");
  EXPECT_EQ(r.DoT->IPs, std::vector<std::string>{"192.0.2.9"});
  EXPECT_EQ(r.DoT->IPs6, std::vector<std::string>{"2001:db8::9"});
  EXPECT_FALSE(r.DoH) << "null endpoint means not offered";
  EXPECT_TRUE(r.DoQ) << "an empty object is still an endpoint";
  EXPECT_EQ(d.Resolvers[1].ID, "again");
  EXPECT_FALSE(d.Resolvers[1].DoT) << "absent endpoint means not offered";
}

// ---- the built-in document ----

struct BuiltinRow {
  const char* id;
  const char* group;
  const char* cc;
  // Numbers of IPv4 and IPv6 addresses, not the addresses themselves, so an address can change in
  // the data file without touching the table.
  std::size_t udp, udp6;
  // Whether the endpoint is present in the record at all.
  bool dot, doh, doq;
  // This and blocks are compared with the raw JSON in CarriesTheUnreadKeys, not with the parsed
  // list.
  bool dnssec;
  // Empty when the record has no "blocks" key.
  const char* blocks;
};

// Rows stand in the same order as the records in data/resolvers.json and are matched by index.
// Adding, removing or moving a resolver there means doing the same here, and may also affect the
// group counts and the fixed indices 8 and 28 used below. As an example, the "360" row expects two
// IPv4 addresses, no IPv6 address, DoT and DoH, but no DoQ.
const BuiltinRow kBuiltin[] = {
    {"cloudflare", "global", "", 2, 2, true, true, false, true, ""},
    {"google", "global", "", 2, 2, true, true, false, true, ""},
    {"quad9", "global", "", 2, 2, true, true, true, true, "malware"},
    {"opendns", "global", "", 2, 2, true, true, false, true, "phishing"},
    {"adguard", "global", "", 2, 2, true, true, true, true, "ads"},
    {"adguard-nf", "global", "", 2, 2, true, true, true, true, ""},
    {"nextdns", "global", "", 2, 2, true, true, true, true, ""},
    {"controld", "global", "", 2, 2, true, true, true, true, ""},
    {"dnssb", "global", "", 2, 2, true, true, false, true, ""},
    {"he", "global", "", 1, 1, true, true, false, true, ""},
    {"wikimedia", "global", "", 0, 0, true, true, false, true, ""},
    {"cleanbrowsing", "global", "", 2, 2, true, true, false, false, "malware"},
    {"rethink", "global", "", 0, 0, true, true, false, true, ""},
    {"alidns", "cn", "", 2, 2, true, true, true, false, ""},
    {"dnspod", "cn", "", 1, 1, true, true, false, false, ""},
    {"360", "cn", "", 2, 0, true, true, false, false, ""},
    {"yandex", "region", "RU", 2, 2, true, true, false, false, ""},
    {"dns4eu", "region", "EU", 2, 2, true, true, false, true, ""},
    {"cira", "region", "CA", 2, 2, true, true, false, true, ""},
    {"cznic", "region", "CZ", 2, 2, true, true, false, true, ""},
    {"switch", "region", "CH", 0, 0, true, true, false, true, ""},
    {"digiges", "region", "CH", 0, 0, true, true, false, true, ""},
    {"dnsforge", "region", "DE", 2, 2, true, true, true, true, "ads"},
    {"uncensored", "region", "DK", 2, 2, true, true, false, true, ""},
    {"appliedprivacy", "region", "AT", 0, 0, true, true, false, true, ""},
    {"njalla", "region", "SE", 1, 1, true, true, false, true, ""},
    {"dns4all", "region", "NL", 1, 1, true, true, true, true, ""},
    {"libredns", "region", "GR", 0, 0, true, true, false, false, ""},
    {"comss", "region", "RU", 0, 0, true, true, true, false, "ads"},
    {"xfinity", "region", "US", 0, 0, false, true, false, true, ""},
    {"tiarap", "region", "SG", 1, 1, true, true, true, true, ""},
    {"iij", "region", "JP", 0, 0, true, true, false, true, ""},
};

std::string readText(const std::string& path) {
  // A file that cannot be opened gives an empty string rather than an error; parseList then
  // reports a parse error for it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BuiltinList : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. A fatal failure here makes gtest skip the test body, so
  // the tests can use lst without checking it for null.
  void SetUp() override {
    text = readText(std::string(TOVARIX_SOURCE_DIR) + "/data/resolvers.json");
    auto l = parseList(text);
    ASSERT_TRUE(l) << l.error().text;
    lst = *l;
  }
  // Kept beside the parsed list because one test parses it a second time as plain JSON.
  std::string text;
  // Shares ownership with the parse result, so the list outlives the local variable in SetUp.
  std::shared_ptr<const list> lst;
};

TEST_F(BuiltinList, HasTheCatalogueInOrder) {
  // Must be fatal: the loop indexes the list by table position and would run past the end of a
  // shorter one.
  ASSERT_EQ(lst->Resolvers.size(), std::size(kBuiltin));
  for (std::size_t i = 0; i < std::size(kBuiltin); ++i) {
    const auto& want = kBuiltin[i];
    const resolver& r = lst->Resolvers[i];
    // Adds the resolver's ID to any failure below, which would otherwise show only the compared
    // values.
    SCOPED_TRACE(want.id);
    EXPECT_EQ(r.ID, want.id);
    EXPECT_FALSE(r.Name.empty());
    EXPECT_EQ(r.Group, want.group);
    EXPECT_EQ(r.CC, want.cc);
    EXPECT_EQ(r.UDP.size(), want.udp);
    EXPECT_EQ(r.UDP6.size(), want.udp6);
    EXPECT_EQ(r.DoT.has_value(), want.dot);
    EXPECT_EQ(r.DoH.has_value(), want.doh);
    EXPECT_EQ(r.DoQ.has_value(), want.doq);
    EXPECT_TRUE(r.Site.starts_with("https://")) << r.Site;
    // DoT and DoQ endpoints are given by host name and DoH by URL; each leaves the other field
    // empty. The pointers avoid copying the slots, so *e is the slot and (*e)-> reaches the
    // endpoint.
    for (const auto* e : {&r.DoT, &r.DoQ}) {
      // A resolver need not offer both; xfinity, for one, has neither.
      if (!*e) continue;
      EXPECT_FALSE((*e)->Host.empty());
      EXPECT_TRUE((*e)->URL.empty());
    }
    if (r.DoH) {
      EXPECT_TRUE(r.DoH->URL.starts_with("https://")) << r.DoH->URL;
      EXPECT_TRUE(r.DoH->Host.empty());
    }
    for (const auto* e : {&r.DoT, &r.DoH, &r.DoQ}) {
      if (*e) {
        EXPECT_TRUE((*e)->IPs.empty() && (*e)->IPs6.empty()) << "built-in endpoints are looked up";
      }
    }
  }
  // Fixed positions: 8 is the "dnssb" row and 28 the "comss" row, counted from zero. Both names
  // differ from their IDs.
  EXPECT_EQ(lst->Resolvers[8].Name, "dns.sb");
  EXPECT_EQ(lst->Resolvers[28].Name, "Comss.one DNS");
}

// Marked where the operator documents HTTP/3 on its DoH URL.
TEST_F(BuiltinList, MarksH3WhereDocumented) {
  std::vector<std::string> marked;
  for (const auto& r : lst->Resolvers)
    if (r.DoH && r.DoH->H3) marked.push_back(r.ID);
  // Compared in list order, so both an additional mark and a missing one fail. A new "h3": true in
  // the data file needs its ID added here.
  EXPECT_EQ(marked, (std::vector<std::string>{"cloudflare", "google", "quad9"}));
}

TEST_F(BuiltinList, HasTheQueryNamesAndGroupCounts) {
  EXPECT_EQ(lst->Names.size(), 8u);
  EXPECT_TRUE(lst->NXZone.ends_with(".tovarix.dev")) << lst->NXZone;
  EXPECT_FALSE(lst->Checks.Bad.empty());
  EXPECT_FALSE(lst->Checks.Good.empty());
  EXPECT_FALSE(lst->Checks.ECS.empty());
  // Names whose answer depends on who asks, and one that does not.
  EXPECT_GE(lst->Checks.Edge.size(), 4u);
  // Keeps the number of edge names between 4 and 8 inclusive, without fixing which names they are.
  EXPECT_LE(lst->Checks.Edge.size(), 8u);
  EXPECT_FALSE(lst->Checks.EdgeBaseline.empty());
  std::map<std::string, int> groups;
  for (const auto& r : lst->Resolvers) ++groups[r.Group];
  // 13 + 3 + 16 = 32, the number of rows in kBuiltin. Comparing the whole map also catches a
  // misspelt group, which would turn up as an additional key.
  EXPECT_EQ(groups, (std::map<std::string, int>{{"global", 13}, {"cn", 3}, {"region", 16}}));
}

TEST_F(BuiltinList, CarriesTheUnreadKeys) {
  // Goes back to the raw text, since these keys are checked as written in the file and not through
  // the parsed list.
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  const auto& rs = (*doc)["resolvers"];
  ASSERT_EQ(rs.size(), std::size(kBuiltin));
  for (std::size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE(kBuiltin[i].id);
    // "dnssec" has to be present as a boolean in each record, even when false. It is checked
    // fatally before the value is read.
    ASSERT_TRUE(rs[i].contains("dnssec") && rs[i]["dnssec"].is_boolean());
    EXPECT_EQ(rs[i]["dnssec"].get<bool>(), kBuiltin[i].dnssec);
    // "blocks" may be left out; a missing key reads as "" and matches the empty string in the
    // table.
    std::string blocks = rs[i].value("blocks", "");
    EXPECT_EQ(blocks, kBuiltin[i].blocks);
  }
}

// ---- --list output ----

TEST(PrintList, WritesOneAlignedLinePerResolver) {
  // The four resolvers cover the layout cases. ID is padded to 12 columns, name to 22 and
  // transports to 22, each followed by a space. An ID of 22 characters is not cut but pushes the
  // rest of its line to the right. The Japanese name has 11 characters and gets 11 of padding plus
  // the separator, so padding counts characters, not bytes or display width.
  list l;
  resolver encOnly{.ID = "enc", .Name = "Encrypted Only"};
  encOnly.DoT = endpoint{.Host = "dot.example"};
  encOnly.DoH = endpoint{.URL = "https://doh.example/dns-query"};
  // A plain address of either family stands for both "udp" and "tcp". The last column lists IPv4
  // addresses only, so the IPv6 one here does not appear.
  resolver plainOnly{.ID = "plain", .Name = "Plain", .UDP = {"192.0.2.1", "192.0.2.2"}, .UDP6 = {"2001:db8::1"}};
  // With neither an IPv4 address nor a DoH URL the last column stays empty, and the line keeps its
  // trailing spaces.
  resolver v6Only{.ID = "v6", .Name = "Six", .UDP6 = {"2001:db8::1"}};
  resolver wide{.ID = "a-very-long-identifier", .Name = "名前はとても長いですね", .UDP = {"192.0.2.3"}};
  wide.DoQ = endpoint{.Host = "q"};
  l.Resolvers = {encOnly, plainOnly, v6Only, wide};

  StringWriter out;
  printList(out, l);
  EXPECT_EQ(out.text,
            "enc          Encrypted Only         dot,doh                https://doh.example/dns-query\n"
            "plain        Plain                  udp,tcp                192.0.2.1 192.0.2.2\n"
            "v6           Six                    udp,tcp                \n"
            "a-very-long-identifier 名前はとても長いですね            udp,tcp,doq            192.0.2.3\n");
}

// doh3 goes beside doh, and the column widens so the addresses stay aligned.
TEST(PrintList, ShowsDoH3AndWidensForIt) {
  list l;
  // Offers everything, which gives "udp,tcp,dot,doh,doh3,doq": 24 characters against the usual
  // width of 22. The column becomes 24 wide for both lines, so "udp,tcp" gets 17 of padding plus
  // the separator. As there is an IPv4 address, the last column shows it instead of the DoH URL.
  resolver all{.ID = "all", .Name = "All", .UDP = {"192.0.2.1"}};
  all.DoT = endpoint{.Host = "dot.example"};
  all.DoH = endpoint{.URL = "https://doh.example/dns-query", .H3 = true};
  all.DoQ = endpoint{.Host = "dot.example"};
  resolver plain{.ID = "plain", .Name = "Plain", .UDP = {"192.0.2.2"}};
  l.Resolvers = {all, plain};

  StringWriter out;
  printList(out, l);
  EXPECT_EQ(out.text,
            "all          All                    udp,tcp,dot,doh,doh3,doq 192.0.2.1\n"
            "plain        Plain                  udp,tcp                  192.0.2.2\n");
}

// ---- choosing the source ----

std::string writeTemp(const std::string& dir, const std::string& name, const std::string& content) {
  std::string path = dir + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out. An existing file of that name is overwritten.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(LoadList, ReadsALocalFile) {
  std::string path = writeTemp(testing::tempDir(), "mine.json", docWith(""));
  // Both values must give the same result, because a path takes precedence over the offline
  // switch.
  for (bool offline : {false, true}) {
    auto got = loadList(path, offline);
    ASSERT_FALSE(got.err) << got.err->text;
    ASSERT_TRUE(got.lst);
    EXPECT_EQ(got.label, path) << "offline plays no part with a file";
    EXPECT_EQ(got.lst->Resolvers.at(0).ID, "r1");
  }
}

TEST(LoadList, ReportsBadLocalFiles) {
  std::string dir = testing::tempDir();
  std::string garbage;
  // Fixed bytes rather than random ones, so each run tests the same input. As 131 is odd, the
  // formula passes through all 256 byte values, 16 times over in 4096 steps; the first byte is 7,
  // which cannot start a JSON document.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  std::string sparse = dir + "/huge.json";
  // The file has to exist before resize_file can extend it. The cast below matters too: 2 << 30 is
  // 2^31, which does not fit in a 32-bit int.
  std::ofstream(sparse).put('{');
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // 2 GiB, sparse

  struct Case { const char* what; std::string path; std::string wantLabel; std::string wantErr; };
  // The label is empty when the content could not be taken in (missing, a folder, too large) and
  // is the path once it was read but failed to parse. /dev/zero reports no useful size and has no
  // end, so the limit must hold while reading, not just by asking for the file size beforehand.
  const Case cases[] = {
      {"missing", dir + "/none.json", "", "open " + dir + "/none.json: No such file or directory"},
      {"a folder", dir, "", "read " + dir + ": Is a directory"},
      {"not JSON", writeTemp(dir, "text.json", "hello"), dir + "/text.json", "parse error"},
      {"binary", writeTemp(dir, "bin.json", garbage), dir + "/bin.json", "parse error"},
      {"wrong version", writeTemp(dir, "v2.json", R"({"version": 2})"), dir + "/v2.json", std::string(kNotAList)},
      {"version as text", writeTemp(dir, "vs.json", R"({"version": "1"})"), dir + "/vs.json",
       "cannot read JSON string into \"version\" of type integer"},
      {"2 GiB", sparse, "", "read " + sparse + ": file too large"},
      {"endless", "/dev/zero", "", "read /dev/zero: file too large"},
  };
  for (const auto& c : cases) {
    auto got = loadList(c.path, false);
    // Unlike a failing list server, a bad local file does not lead to the built-in copy: the
    // caller gets an error and no list.
    EXPECT_FALSE(got.lst) << c.what;
    ASSERT_TRUE(got.err) << c.what;
    EXPECT_EQ(got.label, c.wantLabel) << c.what;
    // Searches for a part of the text, since for broken JSON the table holds only "parse error".
    EXPECT_NE(got.err->text.find(c.wantErr), std::string::npos) << c.what << ": " << got.err->text;
  }
}

TEST(LoadList, OfflineUsesTheBuiltInCopy) {
  auto got = loadList("", true);
  ASSERT_FALSE(got.err);
  ASSERT_TRUE(got.lst);
  // The label differs from the "built-in" that a failed download gives, so the two ways to the
  // same copy can be told apart.
  EXPECT_EQ(got.label, "offline");
  // The copy used here starts with "lab", whereas data/resolvers.json starts with "cloudflare"; in
  // the tests these are two different documents.
  EXPECT_EQ(got.lst->Resolvers.at(0).ID, "lab");
}

}  // namespace
}  // namespace tovarix
