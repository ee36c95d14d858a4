#pragma once
// The history on the command line: the trend instead of a run, and the
// file's upkeep on request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli.h"
#include "core/result.h"
#include "core/writer.h"
#include "history/network_key.h"
#include "report/format.h"
#include "roster/list.h"

namespace tovarix {

/// How far back --since reaches when not given.
inline constexpr std::int64_t kDefaultSinceSeconds = 30 * 24 * 3600;

/// The start of the period --since names, in seconds since 1970 UTC: a
/// whole number of minutes, hours, days or weeks back from now ("90m",
/// "12h", "30d", "8w"), or the start of a local date ("2026-11-01"); 30 days
/// back when text is empty. An error for anything else, for nothing back,
/// and for a start before 1970 or after now.
Result<std::int64_t> sinceOf(std::string_view text, std::int64_t now);

/// The machine's own DNS servers' addresses of the family, which key the
/// network when the origin is unknown: whether or not the run measured them.
std::vector<std::string> ownServerAddresses(const list& l, bool v6);

/// The history file of this command line: --history-file, else the state
/// folder's; empty when there is no state folder.
std::string historyFileOf(const cliOpts& o);

/// The trend to show: which runs, and what the title calls them.
struct trendAsk {
  std::string path;
  networkKey network;        // key empty: every network
  std::string fam;           // "IPv4" or "IPv6"
  std::int64_t since = 0, now = 0;
};

/// Reads the trend of ask from its file and shows it: the terminal's table,
/// JSON alone with --json, and the file of format when there is one.
/// Returns the exit status: 1 when the file cannot be read.
int presentTrend(Writer& out, Writer& err, const cliOpts& o, std::optional<reportFormat> format, const trendAsk& ask);

/// --history: the trend of this network (or --network's, or every one)
/// over --since; returns the exit status.
int showHistory(Writer& out, Writer& err, const cliOpts& o, std::optional<reportFormat> format);

/// --history-prune: thins old samples and bounds the file now.
int pruneHistoryFile(Writer& out, Writer& err, const cliOpts& o);

/// --history-reset: moves the file aside, so that the next run starts anew.
int resetHistoryFile(Writer& out, Writer& err, const cliOpts& o);

}  // namespace tovarix
