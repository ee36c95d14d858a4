#include "cmd/driver.h"

#include <chrono>
#include <memory>

#include "bench/run.h"
#include "cmd/term.h"
#include "core/paint.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "progress/prog_line.h"
#include "progress/runner.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/json.h"
#include "report/markdown.h"
#include "report/model.h"
#include "report/table.h"
#include "roster/system_resolvers.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

constexpr std::string_view kFullWidthColon = "：";
constexpr int kStderr = 2;

// The chosen progress display: a callback and the step that ends it.
struct display {
  progressFn progress;
  std::function<void()> finish;
  std::unique_ptr<runner> dog;
  std::unique_ptr<progLine> line;
};

display chooseDisplay(Writer& err, const cliOpts& opts) {
  display d;
  if (opts.quiet || opts.json || !isTerminal(err)) return d;
  d.dog = startRunner(err, termCols(kStderr));
  if (d.dog && !opts.noColor && colorWanted() && enableVT()) {
    runner* dog = d.dog.get();
    d.progress = [dog](std::int64_t done, std::int64_t total, const target& t) {
      dog->update(done, total, dogStatus(done, total, t));
    };
    d.finish = [dog] { dog->finish(); };
    return d;
  }
  if (d.dog) d.dog->finish();
  d.line = std::make_unique<progLine>(err);
  progLine* line = d.line.get();
  d.progress = [line](std::int64_t done, std::int64_t total, const target& t) { line->update(done, total, t); };
  d.finish = [line] { line->clear(); };
  return d;
}

// tovarix-YYYYMMDD-HHMMSS.ext from the local time after the run.
std::string reportName(const std::string& ext) { return "tovarix-" + localStamp() + "." + ext; }

int saveReport(Writer& out, Writer& err, const cliOpts& opts, const report& m) {
  const std::string path = opts.saveTo.empty() ? reportName(opts.output) : opts.saveTo;
  auto file = createReportFile(path);
  if (!file) {
    err.write("tovarix: " + file.error().text + "\n");
    return 1;
  }
  ReportFile& f = **file;
  if (opts.output == "json") {
    f.write(toJSON(m) + "\n");
  } else if (opts.output == "csv") {
    printCsv(f, *m.res);
  } else if (opts.output == "html") {
    printHtml(f, m);
  } else {
    printMarkdown(f, m);
  }
  f.close();
  const std::string saved = T("saved");
  const bool fullWidth = saved.size() >= kFullWidthColon.size() &&
                         saved.compare(saved.size() - kFullWidthColon.size(), kFullWidthColon.size(), kFullWidthColon) == 0;
  out.write(paint(kGreen, saved) + (fullWidth ? "" : " ") + absolutePath(path) + "\n");
  return 0;
}

}  // namespace

int runDriver(Writer& out, Writer& err, const validatedRun& v) {
  const cliOpts& opts = v.opts;
  const runOpts& run = v.run;
  // The machine's own servers, unless resolvers were named or they were switched off.
  std::vector<resolver> system;
  if (!opts.noSystem && run.resolvers.empty()) system = systemResolvers(*v.lst.lst, run.v6);

  const Context ctx = Context::background().withCancel();
  InterruptGuard interrupts(ctx);
  display shown = chooseDisplay(err, opts);

  const auto start = Clock::now();
  auto res = tovarix::run(ctx, *v.lst.lst, system, shown.progress, run);
  const Nanos elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  if (shown.finish) shown.finish();

  if (ctx.cancelled()) {
    err.write("tovarix: interrupted\n");
    return 130;
  }
  const report m = makeReport(*res, runFacts{v.lst.label, elapsed, run.rounds, v.earlier});
  if (opts.json) {
    out.write(toJSON(m) + "\n");
    return 0;
  }
  // On a terminal the table fits its width; files and pipes get it whole.
  const int cols = termCols(out.fd());
  printResult(out, m, termStyle{useColor, cols > 0 ? static_cast<std::size_t>(cols) : 0, opts.verbose});
  if (!opts.output.empty()) return saveReport(out, err, opts, m);
  return 0;
}

}  // namespace tovarix
