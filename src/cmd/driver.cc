#include "cmd/driver.h"

#include <chrono>
#include <memory>

#include "bench/discover.h"
#include "bench/run.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "history/record.h"
#include "history/store.h"
#include "cmd/history_cmd.h"
#include "cmd/save.h"
#include "cmd/term.h"
#include "core/paint.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/terminal.h"
#include "progress/prog_line.h"
#include "progress/runner.h"
#include "report/format.h"
#include "report/json.h"
#include "report/model.h"
#include "report/busy.h"
#include "report/tone.h"
#include "report/verdicts.h"
#include "report/table.h"
#include "roster/system_resolvers.h"
#include "ui/catalog.h"
#include "ui/config.h"

namespace tovarix {

namespace {

constexpr int kStderr = 2;
// Runs --every holds while the history cannot take them; past this the
// oldest goes (a file that stays unwritable would otherwise grow them all).
constexpr std::size_t kPendingRuns = 24;

// The chosen progress display: a callback and the step that ends it.
template <typename Fn>
struct display {
  Fn progress;
  std::function<void()> finish;
  std::unique_ptr<runner> dog;
  std::unique_ptr<progLine> line;
};

// The dog where the terminal can draw it in colour, else the progress line;
// nothing for quiet runs, JSON and an error stream that is no terminal.
// onDog and onLine make the callback that draws on each.
template <typename Fn, typename DogFn, typename LineFn>
display<Fn> chooseDisplay(Writer& err, const cliOpts& opts, DogFn onDog, LineFn onLine) {
  display<Fn> d;
  if (opts.quiet || opts.json || !isTerminal(err)) return d;
  // A console without escapes must not even see the dog hide the cursor.
  const bool escapes = consoleEscapes();
  if (escapes) d.dog = startRunner(err, termCols(kStderr));
  if (d.dog && !opts.noColor && colorWanted()) {
    runner* dog = d.dog.get();
    d.progress = onDog(dog);
    d.finish = [dog] { dog->finish(); };
    return d;
  }
  if (d.dog) d.dog->finish();
  d.line = std::make_unique<progLine>(err, escapes);
  progLine* line = d.line.get();
  d.progress = onLine(line);
  d.finish = [line] { line->clear(); };
  return d;
}

display<progressFn> runDisplay(Writer& err, const cliOpts& opts) {
  return chooseDisplay<progressFn>(
      err, opts,
      [](runner* dog) {
        return [dog](std::int64_t done, std::int64_t total, const target& t) {
          dog->update(done, total, dogStatus(done, total, t));
        };
      },
      [](progLine* line) {
        return [line](std::int64_t done, std::int64_t total, const target& t) { line->update(done, total, t); };
      });
}

display<discoverProgressFn> discoverDisplay(Writer& err, const cliOpts& opts) {
  return chooseDisplay<discoverProgressFn>(
      err, opts,
      [](runner* dog) {
        return [dog](const discoverStatus& s) {
          std::int64_t total = 0;
          const std::int64_t done = discoverDone(s, total);
          dog->update(done, total, discoverLabel(s));
        };
      },
      [](progLine* line) { return [line](const discoverStatus& s) { line->discovering(s); }; });
}

// tovarix-YYYYMMDD-HHMMSS.ext from the local time after the run.
std::string reportName(const std::string& ext) { return "tovarix-" + localStamp() + "." + ext; }

int saveReport(Writer& out, Writer& err, const validatedRun& v, const report& m) {
  const std::string path = v.opts.saveTo.empty() ? reportName(std::string(formatId(*v.format))) : v.opts.saveTo;
  return saveFile(out, err, path, [&](Writer& w) { printReport(w, m, *v.format); });
}

// The finalists as a resolver list of their own, best first, each with the
// one protocol the source gave it.
list finalistList(const discoverPlan& plan, const discovery& d) {
  list l = plan.candidates;
  l.Resolvers.clear();
  for (const auto& f : d.finalists) l.Resolvers.push_back(*f.r);
  return l;
}

// Saves the finalists where --resolvers can read them again; returns the
// path, empty when the file could not be made (said on err).
std::string saveFinalists(Writer& err, const list& l) {
  const std::string path = "tovarix-discovered-" + localStamp() + ".json";
  auto file = createReportFile(path);
  if (!file) {
    err.write("tovarix: " + file.error().text + "\n");
    return "";
  }
  (*file)->write(listFileJSON(l) + "\n");
  (*file)->close();
  return path;
}

// Why nothing is left: every reason with its count.
std::string nothingLeft(const discovery& d) {
  std::string why;
  for (const auto& [e, n] : d.excluded) {
    if (!why.empty()) why += ", ";
    why += std::to_string(n) + " " + std::string(exclusionId(e));
  }
  return "every one of " + std::to_string(d.candidates) + " candidates was left out (" + why + ")";
}

// The run's options as a record keeps them.
std::string optionsText(const validatedRun& v) {
  const runOpts& r = v.run;
  std::string s = std::string(r.v6 ? "-6" : "-4") + " -p " + joinText(protoIds(r.protos), ",") +
                  " -n " + std::to_string(r.rounds) + " -C " + std::to_string(r.conc) + " -t " +
                  std::to_string(r.timeout / kMillisecond) + "ms";
  if (!r.resolvers.empty()) s += " -r " + joinText(r.resolvers, ",");
  if (!r.groups.empty()) s += " -g " + joinText(r.groups, ",");
  if (v.discover) s += " --discover " + v.discover->label;
  return s;
}

// Whether runs are kept, and where; empty when not (said on err when the
// reason is no state folder).
std::string historyTarget(Writer& err, const validatedRun& v) {
  if (v.opts.noHistory || !loadConfig().History) return "";
  const std::string path = historyFileOf(v.opts);
  if (path.empty()) err.write("tovarix: history not recorded: no state folder\n");
  return path;
}

// The run as the history keeps it. l: the list the run measured, which
// names the machine's own servers.
runRecord recordFor(const validatedRun& v, const result& res, const list& l) {
  recordFacts facts;
  facts.version = buildVersion;
  facts.options = optionsText(v);
  facts.busySaid = busyOf(res).said;
  for (const auto& vd : verdictsOf(res)) facts.verdicts.push_back(verdictId(vd));
  // Read again when the run left them out (-r, --no-system): the key must
  // not depend on what was measured.
  facts.ownServers = ownServerAddresses(l, v.run.v6);
  return recordOf(res, facts);
}

// Stores the records in order, each in its own transaction; those stored
// leave recs, the rest stay for a later try. Says the first failure on err.
void storeRecords(Writer& err, const std::string& path, std::vector<runRecord>& recs) {
  auto store = historyStore::open(path);
  Status st = store ? Status() : Status(store.error());
  std::size_t stored = 0;
  for (; st && stored < recs.size(); ++stored) {
    auto id = store->record(recs[stored]);
    if (!id) st = id.error();
    if (!id) break;
  }
  recs.erase(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(stored));
  if (!st) err.write("tovarix: history not recorded: " + st.error().text + "\n");
}

// Keeps one run in the history unless told not to. Done after the outputs,
// so that opening the file (and its check) costs the table nothing; a
// failure is said once and changes nothing else.
void recordRun(Writer& err, const validatedRun& v, const result& res, const list& l) {
  const std::string path = historyTarget(err, v);
  if (path.empty()) return;
  std::vector<runRecord> recs{recordFor(v, res, l)};
  storeRecords(err, path, recs);
}

// Routes the report: JSON alone, or the table and the file asked for.
int showReport(Writer& out, Writer& err, const validatedRun& v, const report& m) {
  if (v.opts.json) {
    out.write(toJSON(m) + "\n");
    return 0;
  }
  // On a terminal the table fits its width; files and pipes get it whole.
  const int cols = termCols(out.fd());
  printResult(out, m, termStyle{useColor, cols > 0 ? static_cast<std::size_t>(cols) : 0, v.opts.verbose});
  if (v.format) return saveReport(out, err, v, m);
  return 0;
}

// l: the list the run measured, which names the machine's own servers.
int finishRun(Writer& out, Writer& err, const validatedRun& v, const result& res, runFacts facts, const list& l) {
  facts.order = v.order;
  const int status = showReport(out, err, v, makeReport(res, facts));
  recordRun(err, v, res, l);
  return status;
}

// Discovery: the race picks the finalists, which then get the whole
// benchmark; the list of them is saved for later runs.
int runDiscovery(Writer& out, Writer& err, const validatedRun& v) {
  const discoverPlan& plan = *v.discover;
  const Context ctx = Context::background().withCancel();
  InterruptGuard interrupts(ctx);

  // The footer's time is the whole run's: the discovery and the benchmark after it.
  const auto start = Clock::now();
  auto racing = discoverDisplay(err, v.opts);
  discovery found = discover(ctx, plan.candidates, plan.opts, racing.progress);
  if (racing.finish) racing.finish();
  found.unsupported = plan.cands.unsupported;
  found.unreadable = plan.cands.badLines;
  if (found.finalists.empty()) {
    err.write("tovarix: " + (ctx.cancelled() ? std::string("interrupted") : nothingLeft(found)) + "\n");
    return ctx.cancelled() ? kStatusInterrupted : 1;
  }
  // Saved before the benchmark, so an interrupt keeps what the race learned.
  const list finals = finalistList(plan, found);
  const std::string saved = saveFinalists(err, finals);
  if (ctx.cancelled()) {
    err.write("tovarix: interrupted" + (saved.empty() ? std::string() : "; the best so far are in " + absolutePath(saved)) +
              "\n");
    return kStatusInterrupted;
  }

  std::vector<resolver> system;
  if (!v.opts.noSystem) system = systemResolvers(finals, v.run.v6);
  auto shown = runDisplay(err, v.opts);
  auto res = tovarix::run(ctx, finals, system, shown.progress, v.run);
  const Nanos elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  if (shown.finish) shown.finish();
  if (ctx.cancelled()) {
    err.write("tovarix: interrupted\n");
    return kStatusInterrupted;
  }
  const int status =
      finishRun(out, err, v, *res, runFacts{plan.label, elapsed, v.run.rounds, v.earlier, &found, plan.opts.top}, finals);
  if (!saved.empty() && !v.opts.json) printSaved(out, saved);
  return status;
}

// One run of the list: its result, the machine's own servers and its time.
struct measuredRun {
  std::unique_ptr<result> res;
  std::vector<resolver> system;
  Nanos elapsed = 0;
};

measuredRun measureList(Writer& err, const validatedRun& v, const Context& ctx) {
  measuredRun m;
  // The machine's own servers, unless resolvers were named or they were switched off.
  if (!v.opts.noSystem && v.run.resolvers.empty()) m.system = systemResolvers(*v.lst.lst, v.run.v6);
  auto shown = runDisplay(err, v.opts);
  const auto start = Clock::now();
  m.res = tovarix::run(ctx, *v.lst.lst, m.system, shown.progress, v.run);
  m.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  if (shown.finish) shown.finish();
  return m;
}

// Waits until at, or less when ctx is cancelled; false then.
bool pauseUntil(const Context& ctx, Clock::time_point at) {
  const Context until = ctx.withDeadline(at);
  while (!until.done()) (void)waitFd(until, ctx.wakeFd(), waitFor::read);
  return !ctx.cancelled();
}

// "14:05  Fastest: … over UDP, 12 ms (uncached 31 ms)": the run's first summary line.
std::string runLine(const report& m) {
  const std::string said = m.summary.empty() ? std::string() : plainText(m.summary.front().spans);
  return localHourMinute(wallSeconds()) + "  " + said + "\n";
}

// --every: runs every DUR (from one start to the next; a run that takes
// longer is followed at once), keeps each and says its line, then shows the
// trend of the network they were on. An interrupt ends the wait or the run
// in progress; every finished run is kept and the trend still shown.
int runEvery(Writer& out, Writer& err, const validatedRun& v) {
  const Context ctx = Context::background().withCancel();
  InterruptGuard interrupts(ctx);
  const std::string path = historyTarget(err, v);
  std::optional<networkKey> network;
  // Runs the history could not take yet (another run holding the file):
  // tried again after the next run and at the end.
  std::vector<runRecord> pending;
  std::int64_t dropped = 0;
  auto next = Clock::now();
  for (std::int64_t n = 0; v.opts.repeat == 0 || n < v.opts.repeat; ++n) {
    if (n > 0 && !pauseUntil(ctx, next)) break;
    next = std::max(next + std::chrono::nanoseconds(v.opts.every), Clock::now());
    measuredRun m = measureList(err, v, ctx);
    if (ctx.cancelled()) break;
    if (!v.opts.json)
      out.write(runLine(makeReport(*m.res, runFacts{v.lst.label, m.elapsed, v.run.rounds, nullptr, nullptr, 0, v.order})));
    pending.push_back(recordFor(v, *m.res, *v.lst.lst));
    network = pending.back().network;
    if (pending.size() > kPendingRuns) {
      pending.erase(pending.begin());
      ++dropped;
    }
    if (!path.empty()) storeRecords(err, path, pending);
  }
  if (ctx.cancelled()) err.write("tovarix: interrupted\n");
  if (!path.empty() && !pending.empty()) storeRecords(err, path, pending);
  if (const auto lost = static_cast<std::int64_t>(pending.size()) + dropped; lost > 0)
    err.write("tovarix: " + std::to_string(lost) + " of the runs could not be recorded\n");
  int status = 0;
  if (network && !path.empty()) {
    const std::int64_t now = wallSeconds();
    auto since = sinceOf(v.opts.since, now);
    status = presentTrend(out, err, v.opts, v.format,
                          trendAsk{path, *network, v.run.v6 ? "IPv6" : "IPv4", since ? *since : 0, now});
  }
  return ctx.cancelled() ? kStatusInterrupted : status;
}

}  // namespace

int runDriver(Writer& out, Writer& err, const validatedRun& v) {
  if (v.discover) return runDiscovery(out, err, v);
  if (v.opts.every > 0) return runEvery(out, err, v);
  const Context ctx = Context::background().withCancel();
  InterruptGuard interrupts(ctx);
  measuredRun m = measureList(err, v, ctx);
  if (ctx.cancelled()) {
    err.write("tovarix: interrupted\n");
    return kStatusInterrupted;
  }
  return finishRun(out, err, v, *m.res, runFacts{v.lst.label, m.elapsed, v.run.rounds, v.earlier}, *v.lst.lst);
}

}  // namespace tovarix
