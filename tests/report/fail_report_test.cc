// A failed target's step and kind in every report that shows failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "fixture.h"
#include "report/html.h"
#include "report/json.h"
#include "report/table.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

// verbose and html build a new report from wd on each call, so a test finishes its changes to wd
// before it calls them.
class FailReport : public testing::reportTest {
 protected:
  // One resolver up over UDP and down over DoT with this failure.
  target& downDot(FailStep step, FailKind kind, std::string detail, std::string word = "tls") {
    // With UDP up, the DoT target is the only failure this adds, which lets a test expect a list
    // of exactly one item.
    auto& r = wd.add("lab", "Lab & Co");
    wd.up(r, "udp", {5 * ms}).ip = "127.0.0.1";
    // down sets only the short word; step, kind and detail are added by hand. The reference stays
    // valid when more targets are added, as the result holds each through its own pointer.
    target& t = wd.down(r, "dot", std::move(word));
    t.ip = "127.0.0.1";
    t.errStep = step;
    t.errKind = kind;
    t.errDetail = std::move(detail);
    return t;
  }
  std::string verbose() {
    StringWriter w;
    printResult(w, testing::reportOf(wd.res, "x", 0, 2), termStyle{.verbose = true});
    return w.text;
  }
  std::string html() {
    StringWriter w;
    printHtml(w, testing::reportOf(wd.res, "x", 0, 2));
    return w.text;
  }
  world wd;
};

TEST_F(FailReport, VerboseLineNamesStepAndKindInTheLanguage) {
  struct Case {
    const char* lang;
    FailStep step;
    FailKind kind;
    const char* detail;
    const char* want;
  };
  // The detail goes in brackets after the kind, and an empty one leaves no brackets. An HTTP
  // status is the exception: 403 becomes part of the phrase, "status 403".
  const Case cases[] = {
      {"en", FailStep::tls, FailKind::certName, "dns.example", "TLS: certificate name mismatch (dns.example)"},
      {"en", FailStep::connect, FailKind::timedOut, "", "connect: timed out"},
      {"en", FailStep::http, FailKind::httpStatus, "403", "HTTP: status 403"},
      {"en", FailStep::query, FailKind::replyRejected, "ID mismatch", "query: reply rejected (ID mismatch)"},
      {"en", FailStep::lookup, FailKind::other, "", "lookup: failed"},
      {"de", FailStep::connect, FailKind::refused, "", "Verbindung: abgelehnt"},
      {"ja", FailStep::http, FailKind::httpStatus, "500", "HTTP: ステータス 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Starts each case from an empty result; otherwise the targets of earlier cases would still
    // print and could satisfy the search.
    wd = world();
    wd.res.names = {"example.com"};
    curLang = c.lang;
    downDot(c.step, c.kind, c.detail);
    EXPECT_NE(verbose().find(c.want), std::string::npos) << verbose();
  }
}

TEST_F(FailReport, WithoutAStepTheShortWordStays) {
  wd.res.names = {"example.com"};
  downDot(FailStep::none, FailKind::none, "", "refused");
  const std::string out = verbose();
  // The line break right after the word shows that no step, kind or detail follows it.
  EXPECT_NE(out.find(" refused\n"), std::string::npos) << out;
  EXPECT_EQ(html().find("class=\"failures\""), std::string::npos);
}

TEST_F(FailReport, JsonCarriesIdsNextToTheError) {
  wd.res.names = {"example.com"};
  downDot(FailStep::tls, FailKind::tlsAlert, "handshake_failure");
  auto& other = wd.add("other", "Other");
  wd.down(other, "doh", "timeout").errStep = FailStep::none;  // nothing known beyond the word
  const auto doc = nlohmann::json::parse(toJSON(testing::reportOf(wd.res)));
  int seen = 0;
  // Besides the failed DoT target, this meets the UDP target that is up and the DoH target that
  // has only a word. Neither may carry the three extra keys.
  for (const auto& t : doc["results"]) {
    if (t["proto"] == "dot") {
      ++seen;
      EXPECT_EQ(t["error"], "tls");
      EXPECT_EQ(t["error_step"], "tls");
      EXPECT_EQ(t["error_kind"], "tls_alert");
      EXPECT_EQ(t["error_detail"], "handshake_failure");
    } else {
      EXPECT_FALSE(t.contains("error_step")) << t.dump();
      EXPECT_FALSE(t.contains("error_kind")) << t.dump();
      EXPECT_FALSE(t.contains("error_detail")) << t.dump();
    }
  }
  // Without this count, a report with no DoT entry would pass the loop unnoticed.
  EXPECT_EQ(seen, 1);
}

TEST_F(FailReport, HtmlNamesTheFailureInTheCellAndListsIt) {
  wd.res.names = {"example.com"};
  downDot(FailStep::tls, FailKind::certUntrusted, "self-signed certificate");
  const std::string page = html();
  const std::string why = "TLS: untrusted certificate (self-signed certificate)";
  // The cell shows only a cross and keeps the reason in its title, while the list below the table
  // spells it out.
  EXPECT_NE(page.find("title=\"" + why + "\">×</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<ul class=\"failures\">\n<li>Lab &amp; Co · DoT · " + why + "</li>\n</ul>"), std::string::npos)
      << page;
}

}  // namespace
}  // namespace tovarix
