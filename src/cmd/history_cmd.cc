/*
 * Answers the command line's history requests: show the trend, thin the file, move it aside.
 * showHistory settles the period and the network into a trendAsk, and presentTrend streams the
 * matching runs from the store through a trendBuilder into one view, which the JSON, the terminal
 * table and the saved file share. An empty network key stands for every network along this path.
 * The file is looked for before a store is opened, since opening would create it. Status 2 means
 * options that can't be used, 1 a history or report file that can't.
 */
#include "cmd/history_cmd.h"

#include <limits>
#include <vector>

#include "bench/origin.h"
#include "cmd/save.h"
#include "core/build_settings.h"
#include "core/paint.h"
#include "core/text.h"
#include "history/store.h"
#include "history/trend.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/self_exe.h"
#include "platform/terminal.h"
#include "report/table.h"
#include "report/trend_report.h"
#include "roster/list.h"
#include "roster/system_resolvers.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

constexpr int kStdout = 1;
// Binary megabyte: 1,572,864 bytes print as 1.5 MB.
constexpr std::int64_t kMegabyte = 1 << 20;

struct sinceUnit {
  char name;
  std::int64_t seconds;
};
// sinceOf compares these with the last character of the text, in lower case only, so "30D" is
// refused.
constexpr sinceUnit kSinceUnits[] = {{'m', 60}, {'h', 3600}, {'d', 24 * 3600}, {'w', 7 * 24 * 3600}};

// The digits of s as a number; none when s is empty, holds anything else
// or passes max.
std::optional<std::int64_t> digitsOf(std::string_view s, std::int64_t max) {
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n is at most max before the next multiplication and a long run
    // of digits can't overflow for the small limits used here. With max 12, "13" fails at its
    // second digit.
    if (n > max) return std::nullopt;
  }
  return n;
}

// "YYYY-MM-DD" as its local day's start.
std::optional<std::int64_t> dateOf(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto y = digitsOf(s.substr(0, 4), 9999), m = digitsOf(s.substr(5, 2), 12), d = digitsOf(s.substr(8, 2), 31);
  if (!y || !m || !d || *y < 1970) return std::nullopt;
  return localDayStart(static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d));
}

// The networks of the history whose key is name, else those whose key or
// label holds it, case aside.
std::vector<storedNetwork> matching(const std::vector<storedNetwork>& known, std::string_view name) {
  const std::string want = lowerASCII(trimSpace(name));
  // An exact key wins alone, so a network stays reachable even when its key is also part of
  // another's.
  for (const auto& n : known)
    if (n.network.key == want) return {n};
  std::vector<storedNetwork> found;
  for (const auto& n : known)
    if (n.network.key.find(want) != std::string::npos || lowerASCII(n.network.label).find(want) != std::string::npos)
      found.push_back(n);
  return found;
}

std::string labels(const std::vector<storedNetwork>& ns) {
  std::vector<std::string> out;
  for (const auto& n : ns) out.push_back(quoteText(n.network.key) + " (" + n.network.label + ")");
  return joinText(out, ", ");
}

// The network the machine is on now, as a run keys it.
networkKey currentNetwork(const cliOpts& o, bool v6) {
  const std::shared_ptr<const Origin> from = origin(v6);
  // The list only names the machine's servers; the built-in one will do.
  const loadedList lst = loadList(o.file, true);
  return networkOf(from.get(), lst.lst ? ownServerAddresses(*lst.lst, v6) : std::vector<std::string>{});
}

std::string megabytes(std::int64_t bytes) {
  return strf("%.1f MB", static_cast<double>(bytes) / static_cast<double>(kMegabyte));
}

}  // namespace

Result<std::int64_t> sinceOf(std::string_view text, std::int64_t now) {
  const std::string_view s = trimSpace(text);
  if (s.empty()) return now - kDefaultSinceSeconds;
  std::optional<std::int64_t> start = dateOf(s);
  if (!start) {
    for (const auto& u : kSinceUnits) {
      if (s.back() != u.name) continue;
      // Capping n at now / u.seconds keeps the product at or below now, so start can't fall before
      // 1970. "90m" gives now - 5400; "0h" leaves start empty and ends in the error below.
      if (auto n = digitsOf(s.substr(0, s.size() - 1), now / u.seconds); n && *n > 0) start = now - *n * u.seconds;
    }
  }
  if (!start) return Err("--since is a time back (90m, 12h, 30d, 8w) or a date (2026-11-01), not " + quoteText(s));
  // Only a date can be out of range here: one in the future, or 1970-01-01 in a zone ahead of UTC,
  // whose local midnight comes before 0.
  if (*start < 0 || *start > now) return Err("--since " + std::string(s) + " is not between 1970 and now");
  return *start;
}

std::vector<std::string> ownServerAddresses(const list& l, bool v6) {
  std::vector<std::string> out;
  // A resolver's UDP6 addresses count only when its UDP list is empty, so one entry gives one
  // family.
  for (const auto& r : systemResolvers(l, v6))
    for (const auto& a : r.UDP.empty() ? r.UDP6 : r.UDP) out.push_back(a);
  return out;
}

std::string historyFileOf(const cliOpts& o) { return o.historyFile.empty() ? historyPath() : o.historyFile; }

int presentTrend(Writer& out, Writer& err, const cliOpts& o, std::optional<reportFormat> format, const trendAsk& ask) {
  trendView view;
  view.network = ask.network.key.empty() ? "" : ask.network.label;
  view.allNetworks = ask.network.key.empty();
  view.since = ask.since;
  view.now = ask.now;
  view.version = "tovarix " + std::string(buildVersion);
  // No file yet is an empty history, not an error; opening would make one.
  if (!ask.path.empty() && pathExists(ask.path)) {
    auto store = historyStore::open(ask.path);
    if (!store) {
      err.write("tovarix: history not readable: " + store.error().text +
                " (tovarix --history-reset moves it aside)\n");
      return 1;
    }
    trendBuilder b;
    runFilter f{ask.network.key, ask.fam, ask.since};
    // Runs are added one at a time as the store reads them, and finish comes only after the last;
    // an error midway shows nothing of what was read.
    if (auto st = store->eachRun(f, [&](const runFigures& r) { b.add(r); }); !st) {
      err.write("tovarix: history not readable: " + st.error().text + "\n");
      return 1;
    }
    view.t = b.finish();
  }
  // JSON must stand alone on out, so this returns before the table and before a file is saved,
  // even when format is set.
  if (o.json) {
    printTrendReport(out, view, reportFormat::json);
    return 0;
  }
  const int cols = termCols(out.fd());
  printTrend(out, view, termStyle{useColor, cols > 0 ? static_cast<std::size_t>(cols) : 0, o.verbose});
  if (!format) return 0;
  const std::string path =
      o.saveTo.empty() ? "tovarix-history-" + localStamp() + "." + std::string(formatId(*format)) : o.saveTo;
  return saveFile(out, err, path, [&](Writer& w) { printTrendReport(w, view, *format); });
}

int showHistory(Writer& out, Writer& err, const cliOpts& o, std::optional<reportFormat> format) {
  // Read once, so the start of the period and the now of the view come from the same moment.
  const std::int64_t now = wallSeconds();
  auto since = sinceOf(o.since, now);
  if (!since) {
    err.write("tovarix: " + since.error().text + "\n");
    return 2;
  }
  if (o.allNetworks && !o.network.empty()) {
    err.write("tovarix: --network names one network, --all-networks takes every one: choose one\n");
    return 2;
  }
  // -4 wins when both families are asked for.
  const bool v6 = o.v6 && !o.v4;
  trendAsk ask{historyFileOf(o), {}, v6 ? "IPv6" : "IPv4", *since, now};
  if (ask.path.empty()) {
    err.write("tovarix: no history: no state folder (--history-file names one)\n");
    return 1;
  }
  if (!o.network.empty()) {
    std::vector<storedNetwork> known;
    if (pathExists(ask.path)) {
      // This store leaves scope before presentTrend opens the same file again.
      auto store = historyStore::open(ask.path);
      auto list = store ? store->networks() : Result<std::vector<storedNetwork>>(store.error());
      if (!list) {
        err.write("tovarix: history not readable: " + list.error().text + "\n");
        return 1;
      }
      known = std::move(*list);
    }
    const auto found = matching(known, o.network);
    // Without a file known is empty, so any name ends here. What the history holds is listed only
    // when nothing matched; several matches are listed by themselves.
    if (found.size() != 1) {
      err.write("tovarix: --network " + quoteText(o.network) +
                (found.empty() ? " matches no network of the history" : " matches several: " + labels(found)) +
                (found.empty() && !known.empty() ? " (it holds " + labels(known) + ")" : "") + "\n");
      return 2;
    }
    ask.network = found.front().network;
  } else if (!o.allNetworks) {
    ask.network = currentNetwork(o, v6);
  }
  return presentTrend(out, err, o, format, ask);
}

int pruneHistoryFile(Writer& out, Writer& err, const cliOpts& o) {
  const std::string path = historyFileOf(o);
  if (path.empty() || !pathExists(path)) {
    out.write(T("h_prune_none") + "\n");
    return 0;
  }
  auto store = historyStore::open(path);
  if (!store) {
    err.write("tovarix: history not pruned: " + store.error().text + "\n");
    return 1;
  }
  // Each step runs only if the one before it worked and otherwise hands its error on, so the
  // single test of after covers all three, and *before is sure to hold a value below.
  auto before = store->usedBytes();
  Status st = before ? store->prune(wallSeconds()) : Status(before.error());
  auto after = st ? store->usedBytes() : Result<std::int64_t>(st.error());
  if (!after) {
    err.write("tovarix: history not pruned: " + after.error().text + "\n");
    return 1;
  }
  out.write(T("h_pruned", megabytes(*before), megabytes(*after), kKeepSamplesSeconds / (24 * 3600)) + "\n");
  return 0;
}

int resetHistoryFile(Writer& out, Writer& err, const cliOpts& o) {
  const std::string path = historyFileOf(o);
  if (path.empty()) {
    out.write(T("h_reset_none") + "\n");
    return 0;
  }
  // Works from the path without opening a store here, which is why presentTrend can point to this
  // command when opening fails. An empty result means nothing was moved.
  auto moved = resetHistory(path);
  if (!moved) {
    err.write("tovarix: history not moved aside: " + moved.error().text + "\n");
    return 1;
  }
  out.write((moved->empty() ? T("h_reset_none") : T("h_reset", absolutePath(*moved))) + "\n");
  return 0;
}

}  // namespace tovarix
