#include "report/markdown.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "report/origin_text.h"
#include "report/rank.h"
#include "report/took.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

std::string rowLine(const result& res, const std::vector<Proto>& protos, const row& rw, std::size_t k,
                    const earlierRun* earlier) {
  std::string line = "| " + (rw.best ? std::to_string(k) : std::string("–")) + " | " + rw.r->Name + " |";
  for (const auto& p : protos) {
    auto it = rw.by.find(p);
    line += " " + cellText(res, it == rw.by.end() ? nullptr : it->second) + " |";
  }
  const std::string unc = rw.best ? fmtMS(uncachedMed(*rw.best)) : "–";
  // Every target counts here, intercepted plain ones included.
  const bool validates = std::any_of(rw.by.begin(), rw.by.end(), [](const auto& e) { return e.second->dnssec == 1; });
  line += " " + unc + " | " + (validates ? "✓" : "") + " |";
  if (earlier) {
    const auto c = rw.best ? changeOf(*earlier, *rw.best) : std::nullopt;
    line += " " + (c ? c->text : std::string("–")) + " |";
  }
  return line + "\n";
}

}  // namespace

void printMarkdown(Writer& w, const result& res, std::string_view source, Nanos elapsed,
                   const runOpts& opts, const earlierRun* earlier) {
  const auto rows = ranked(res);
  const auto protos = protoColumns(res);
  std::string head = "| # | " + T("c_dns") + " |";
  std::string align = "|---:|---|";
  for (const auto& p : protos) {
    head += " " + std::string(protoName(p)) + " |";
    align += "---:|";
  }
  head += " " + T("c_uncached") + " | DNSSEC |";
  align += "---:|:---:|";
  if (earlier) {
    head += " " + T("c_change") + " |";
    align += "---:|";
  }
  w.write("**tovarix " + std::string(buildVersion) + "** · " +
          T("head", res.fam, rows.size(), opts.rounds) + " · " + T("from") + " " +
          originString(res.from.get()) + "\n\n" + head + "\n" + align + "\n");
  for (std::size_t i = 0; i < rows.size(); ++i) w.write(rowLine(res, protos, rows[i], i + 1, earlier));
  w.write("\n" + T("legend", opts.rounds, joinText(res.names, ", ")) + "\n");
  if (res.intercept) w.write("\n" + T("w_intercept") + "\n");
  w.write("\n" + tookText(source, elapsed) + " · " + std::string(siteURL) + "\n");
}

}  // namespace tovarix
