#include "cmd/cli.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "cmd/driver.h"
#include "cmd/flags.h"
#include "cmd/history_cmd.h"
#include "cmd/term.h"
#include "cmd/usage.h"
#include "core/build_settings.h"
#include "core/paint.h"
#include "core/text.h"
#include "platform/interrupt.h"
#include "platform/local_time.h"
#include "platform/terminal.h"
#include "progress/prog_line.h"
#include "report/earlier.h"
#include "report/format.h"
#include "roster/candidates.h"
#include "roster/list.h"
#include "roster/run_opts.h"
#include "roster/source.h"
#include "roster/target.h"
#include "ui/catalog.h"
#include "ui/config.h"

namespace tovarix {

namespace {

constexpr std::int64_t kMinRounds = 2;
constexpr std::int64_t kMaxRounds = 100;
constexpr std::int64_t kMinConc = 1;
constexpr Nanos kMinTimeout = 100 * kMillisecond;
constexpr std::int64_t kMaxTop = 100;
constexpr std::int64_t kMaxRate = 10000;
constexpr Nanos kMinBudget = kSecond;
constexpr std::int64_t kMinWorkers = 16;
constexpr std::int64_t kMaxWorkers = 1000;
// Runs closer together than this would measure little but the last one's wake.
constexpr Nanos kMinEvery = 60 * kSecond;
// First queries to new destinations: one a second at least; past 1000 a
// second even a large NAT table fills up before its UDP entries expire.
constexpr std::int64_t kMinNewPerMinute = 60;
constexpr std::int64_t kMaxNewPerMinute = 60000;

// The pieces of a comma-separated option value, trimmed and lower-cased.
std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> out;
  for (const auto& piece : splitText(value, ",")) out.push_back(lowerASCII(trimSpace(piece)));
  return out;
}

bool contains(const std::vector<std::string>& set, const std::string& s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// The first piece not in `valid`, if any.
std::optional<std::string> firstUnknown(const std::vector<std::string>& pieces,
                                        const std::vector<std::string>& valid) {
  for (const auto& p : pieces)
    if (!contains(valid, p)) return p;
  return std::nullopt;
}

// The source of --discover. A download shows how far it is on a terminal,
// and Ctrl-C ends it at once.
Result<sourceBytes> readSource(const cliOpts& o, Writer& err) {
  const Context ctx = Context::background().withCancel();
  InterruptGuard interrupts(ctx);
  sourceOpts so{o.minisignKey};
  std::unique_ptr<progLine> line;
  if (!o.quiet && !o.json && isTerminal(err)) {
    line = std::make_unique<progLine>(err, consoleEscapes());
    so.progress = [&line](std::int64_t got, std::int64_t total) { line->downloading(got, total); };
  }
  auto src = loadSource(ctx, o.discover, so);
  if (line) line->clear();
  if (ctx.cancelled()) return Err("interrupted", ErrKind::canceled);
  return src;
}

// The candidates of --discover, read and checked before anything is sent;
// the status is 0 when they are usable.
int planDiscovery(const cliOpts& o, const list& base, bool v6, Writer& err, discoverPlan& plan) {
  if (!o.resolvers.empty() || !o.groups.empty() || !o.file.empty()) {
    err.write("tovarix: --discover picks its own resolvers: leave out -r, -g and --resolvers\n");
    return 2;
  }
  if (o.top < 1 || o.top > kMaxTop || o.rate < 1 || o.rate > kMaxRate || o.budget < kMinBudget) {
    err.write("tovarix: --top 1\u2013100, --rate 1\u201310000, --budget \u2265 1s\n");
    return 2;
  }
  if (o.newPerMinute < kMinNewPerMinute || o.newPerMinute > kMaxNewPerMinute) {
    err.write("tovarix: --new-per-minute 60\u201360000\n");
    return 2;
  }
  auto src = readSource(o, err);
  if (!src && src.error().kind == ErrKind::canceled) {
    err.write("tovarix: interrupted\n");
    return kStatusInterrupted;
  }
  if (!src) {
    err.write("tovarix: --discover: " + src.error().text + "\n");
    return 2;
  }
  auto cands = readCandidates(src->bytes, v6);
  if (!cands) {
    err.write("tovarix: --discover: " + cands.error().text + "\n");
    return 2;
  }
  if (o.verbose && cands->badLines > 0) {
    std::vector<std::string> lines;
    for (auto n : cands->badLineNumbers) lines.push_back(std::to_string(n));
    if (cands->badLines > static_cast<std::int64_t>(lines.size())) lines.push_back("\u2026");
    const bool one = cands->badLines == 1;
    err.write("tovarix: --discover: skipped " + std::to_string(cands->badLines) +
              (one ? " line that does not parse (line " : " lines that do not parse (lines ") + joinText(lines, ", ") +
              ")\n");
  }
  plan.cands = std::move(*cands);
  plan.label = src->label;
  plan.candidates.Version = base.Version;
  plan.candidates.Names = base.Names;
  plan.candidates.NXZone = base.NXZone;
  plan.candidates.Checks = base.Checks;
  // Moved, not copied: 100,000 candidates are held once.
  plan.candidates.Resolvers = std::move(plan.cands.resolvers);
  discoverOpts& d = plan.opts;
  d.top = o.top;
  d.rate = static_cast<double>(o.rate);
  d.budget = o.budget;
  d.timeout = o.timeout;
  // Enough queries in flight to keep the rate while some wait out the timeout.
  d.workers = std::clamp<std::int64_t>(o.rate * o.timeout / kSecond, kMinWorkers, kMaxWorkers);
  d.newPerMinute = o.newPerMinute;
  d.v6 = v6;
  d.names = base.Names;
  d.nxZone = base.NXZone;
  return 0;
}

std::vector<std::string> resolverIDs(const list& l) {
  std::vector<std::string> ids;
  for (const auto& r : l.Resolvers) ids.push_back(r.ID);
  return ids;
}

// --help and --version need nothing else; none for every other request.
std::optional<int> answerAtOnce(const cliOpts& o, Writer& out) {
  if (o.help) {
    out.write(usageText());
    return 0;
  }
  if (o.version) {
    out.write("tovarix " + std::string(buildVersion) + "\n");
    return 0;
  }
  return std::nullopt;
}

// The language of this run (--lang, never saved) and whether output is coloured.
int settleLanguageAndColour(const cliOpts& o, Writer& out, Writer& err) {
  if (!o.lang.empty()) {
    std::string code = knownLang(o.lang);
    if (code.empty()) {
      err.write("tovarix: unknown language " + quoteText(o.lang) +
                " (en, zh-CN, zh-TW, ja, ko, es, fr, de, pt, ru)\n");
      return 2;
    }
    useLanguage(code);
  }
  useColour(!o.noColor && colorWanted() && isTerminal(out) && consoleEscapes());
  return 0;
}

// How the reports come out: the file format of -o and the order of --rank.
struct reportChoice {
  std::optional<reportFormat> format;
  rankBy order = rankBy::score;
};

int chooseReport(const cliOpts& o, Writer& err, reportChoice& c) {
  if (!o.output.empty()) {
    c.format = parseReportFormat(o.output);
    if (!c.format) {
      err.write("tovarix: --output is " + formatChoices() + ", not " + quoteText(o.output) + "\n");
      return 2;
    }
  }
  const auto order = parseRankBy(o.rank);
  if (!order) {
    err.write("tovarix: --rank is score or web, not " + quoteText(o.rank) + "\n");
    return 2;
  }
  c.order = *order;
  return 0;
}

// The run's own options, checked against their bounds and the list.
int planRun(const cliOpts& o, const list& l, const reportChoice& report, Writer& err, runOpts& run) {
  run.v6 = o.v6 && !o.v4;
  if (o.rounds < kMinRounds || o.rounds > kMaxRounds || o.conc < kMinConc || o.timeout < kMinTimeout) {
    err.write("tovarix: --rounds 2\u2013100, --concurrency \u2265 1, --timeout \u2265 100ms\n");
    return 2;
  }
  run.rounds = o.rounds;
  run.conc = o.conc;
  run.timeout = o.timeout;
  // Every query is kept only for the file that lists them all.
  run.keepQueries = report.format == reportFormat::csv && !o.json;

  if (!o.resolvers.empty()) {
    run.resolvers = splitList(o.resolvers);
    if (auto bad = firstUnknown(run.resolvers, resolverIDs(l))) {
      err.write("tovarix: no resolver " + quoteText(*bad) + " (tovarix --list shows them)\n");
      return 2;
    }
  }
  if (!o.groups.empty()) {
    run.groups = splitList(o.groups);
    if (auto bad = firstUnknown(run.groups, knownGroups)) {
      err.write("tovarix: unknown group " + quoteText(*bad) + " (global, cn, region)\n");
      return 2;
    }
  }
  run.protos = allProtos;
  if (!o.protos.empty()) {
    run.protos.clear();
    for (const auto& id : splitList(o.protos)) {
      auto p = parseProto(id);
      if (!p) {
        err.write("tovarix: unknown protocol " + quoteText(id) + " (" + joinText(protoIds(knownProtos), ", ") + ")\n");
        return 2;
      }
      run.protos.push_back(*p);
    }
  }
  return 0;
}

// The history's options: one request at a time, and each with what it goes with.
int checkHistoryOptions(const cliOpts& o, Writer& err) {
  auto refuse = [&](const std::string& why) {
    err.write("tovarix: " + why + "\n");
    return 2;
  };
  if (int(o.history) + int(o.historyPrune) + int(o.historyReset) > 1)
    return refuse("--history, --history-prune and --history-reset: one at a time");
  if ((!o.network.empty() || o.allNetworks) && !o.history) return refuse("--network and --all-networks go with --history");
  if (!o.since.empty() && !o.history && o.every == 0) return refuse("--since goes with --history or --every");
  if (o.repeat != 0 && o.every == 0) return refuse("--repeat goes with --every");
  if (o.every != 0) {
    if (o.every < kMinEvery) return refuse("--every is at least 1m");
    if (o.repeat < 0) return refuse("--repeat is 1 or more");
    if (o.history || o.historyPrune || o.historyReset || !o.discover.empty())
      return refuse("--every repeats a benchmark: leave out --history, --history-prune, --history-reset and --discover");
    if (!o.compare.empty()) return refuse("--every shows the trend, not one run against --compare: leave out --compare");
    if (o.noHistory || !loadConfig().History)
      return refuse("--every keeps its runs in the history, which is off (--no-history or \"history\": false)");
  }
  if (o.history || o.every != 0) {
    if (auto since = sinceOf(o.since, wallSeconds()); !since) return refuse(since.error().text);
  }
  return 0;
}

// The earlier report of --compare, read before anything is measured so that
// a wrong file costs no run.
int readEarlier(const cliOpts& o, Writer& err, std::optional<earlierRun>& earlier) {
  if (o.compare.empty()) return 0;
  auto loaded = loadEarlier(o.compare);
  if (!loaded) {
    err.write("tovarix: --compare: " + loaded.error().text + "\n");
    return 2;
  }
  earlier = std::move(*loaded);
  return 0;
}

}  // namespace

int cli(const std::vector<std::string>& args, Writer& out, Writer& err, const driverFn& driver) {
  auto parsed = parseCliOpts(args);
  if (!parsed) {
    err.write("tovarix: " + parsed.error().text + "\n\n" + usageText());
    return 2;
  }
  const cliOpts& o = *parsed;
  if (auto done = answerAtOnce(o, out)) return *done;
  if (int st = settleLanguageAndColour(o, out, err); st != 0) return st;
  reportChoice report;
  if (int st = chooseReport(o, err, report); st != 0) return st;
  if (int st = checkHistoryOptions(o, err); st != 0) return st;
  // The history's requests measure nothing and need no list.
  if (o.historyReset) return resetHistoryFile(out, err, o);
  if (o.historyPrune) return pruneHistoryFile(out, err, o);
  if (o.history) return showHistory(out, err, o, report.format);

  loadedList lst = loadList(o.file, o.offline);
  if (lst.err || !lst.lst) {
    err.write("tovarix: " + (lst.err ? lst.err->text : std::string("no resolver list")) + "\n");
    return 1;
  }
  if (o.list) {
    printList(out, *lst.lst);
    return 0;
  }

  runOpts run;
  if (int st = planRun(o, *lst.lst, report, err, run); st != 0) return st;
  std::optional<earlierRun> earlier;
  if (int st = readEarlier(o, err, earlier); st != 0) return st;
  validatedRun v{o, lst, run, earlier ? &*earlier : nullptr, nullptr, report.order, report.format};
  if (o.discover.empty()) return driver(out, err, v);
  discoverPlan plan;
  if (int st = planDiscovery(o, *lst.lst, run.v6, err, plan); st != 0) return st;
  v.discover = &plan;
  return driver(out, err, v);
}

}  // namespace tovarix
