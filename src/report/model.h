#pragma once
// Everything the reports show about a run, decided once after ranking. The
// terminal table, Markdown, the web page and JSON only format it.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/discover.h"
#include "bench/result.h"
#include "core/clock.h"
#include "report/earlier.h"
#include "report/rank.h"
#include "report/summary.h"
#include "report/tone.h"

namespace tovarix {

/// What the reports say about a run besides its result.
struct runFacts {
  std::string source;                   // list source label: "built-in", "offline", a host or a path
  Nanos elapsed = 0;                    // the run's duration
  std::int64_t rounds = 0;              // lookups per name and target
  const earlierRun* earlier = nullptr;  // with one, rows carry their change since then
  const discovery* found = nullptr;     // a discovery picked the resolvers; its lines lead the summary
  std::int64_t top = 0;                 // how many the discovery looked for
  rankBy order = rankBy::score;         // what the rows are ranked by
};

/// One resolver's line of the ranked table.
struct tableRow {
  std::string rank;         // "1", "2", ... in table order; "–" when not ranked
  cell name;                // strong for the fastest, accent for the machine's own
  std::string address;      // the machine's own: the address a cut name keeps; else empty
  std::vector<cell> cells;  // one per column, "·" where not offered; titled with the split or the failure
  cell uncached;            // the best target's uncached median, "–" without
  cell edge;                // the best target's edge (median round trip over the names), "–" without
  cell rewrite;             // the word for NXDOMAIN rewriting (bad) when the row rewrites; empty text otherwise
  cell dnssec, ecs;         // check marks of the considered targets (rank.h)
  bool validates = false;   // dnssec is ✓: a considered target validates (the files' one mark)
  cell change;              // with an earlier run: the best median's change since then
  std::vector<const target*> targets;  // the row's targets in column order
  const target* best = nullptr;        // the target the row is ranked by (rank.h); null when none
};

/// The anycast baseline name of the edge check over the whole run: its
/// server is the same whoever asks, so its round trip is this network's own
/// distance to a nearby web server.
struct edgeBaseline {
  std::string name;     // empty: the list has none, or no target asked it
  std::string address;  // the address most of the measured targets got
  Nanos rtt = -1;       // median round trip over the targets that measured it; -1 when none did
};

/// The report of one run: a value of its own, made from a copy of the run
/// (rows and cells point into that copy), so that it outlives the run and a
/// stored run renders as a live one.
struct report {
  std::shared_ptr<const result> res;  // the run as data (snapshotOf): raw figures, samples, the busy record
  runFacts facts;
  std::string version;      // "tovarix 1.2.3"
  std::string head;         // family, listed resolvers (the machine's own not counted) and rounds
  std::string headAllRows;  // the same counting every row, as the files have always said it
  std::string fromLabel;    // the word before the origin
  std::string origin;       // where the machine runs from
  std::string warning;      // the interception warning, else the injection one; empty for neither
  bool intercepted = false;
  std::vector<std::string> columns;  // the protocols measured, by display name, in their fixed order
  bool edgeChecked = false;          // some target asked the edge names: rows show the Edge column
  std::vector<tableRow> rows;        // in ranked order
  std::vector<summaryLine> summary;
  const target* forWeb = nullptr;    // the summary names it faster for the web than the fastest; may be null
  edgeBaseline baseline;             // the edge check's anycast name over the run
  std::string legend;
  std::string legendEdge;  // what the Edge column means; empty unless edgeChecked
  std::string legendStar;  // what "*" means; empty unless intercepted
  std::string listNote;    // the built-in list stood in; empty otherwise
  std::string took;        // run time and list source
  std::vector<std::string> failures;  // "name · proto · why" of every failed target whose step is known
};

/// The report of res, made from a copy of it: ranks it (ranked(), by
/// facts.order) and words every part in the current language.
report makeReport(const result& res, const runFacts& facts);

}  // namespace tovarix
