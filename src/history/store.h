#pragma once
// The file every run is kept in: an SQLite database in the user's state
// folder, its one handle owned here, read back as figures for trends and
// as whole runs for the reports.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "history/record.h"
#include "transport/client.h"
#include "transport/proto.h"

namespace tovarix {

/// Samples are kept this long; older runs keep their figures only.
inline constexpr std::int64_t kKeepSamplesSeconds = 90 * 24 * 3600;

/// Past this the oldest runs go (figures and all). A year of hourly runs of
/// the default list takes 122 MB (bench/history_bench.cc): the bound keeps
/// about two years of those, and the quick check at open under a second.
inline constexpr std::int64_t kHistorySizeBound = 256ll << 20;

/// Where the history lives: the state folder's tovarix/history.sqlite;
/// empty when the state folder is unknown.
std::string historyPath();

/// Who a stored target was: shared by every run that measured it.
struct targetIdent {
  std::string resolverId, name, group;
  Proto proto = Proto::udp;
  std::string ip;
};

/// A target's figures as computed when its run was recorded; -1 is "not
/// measured" as in measurements.
struct targetFigures {
  std::shared_ptr<const targetIdent> who;
  bool up = false;
  Nanos median = -1, p90 = -1, uncached = -1;
  std::int64_t sent = 0, lost = 0;
  Handshake hs;
  Nanos netRtt = -1;
  Nanos resolverTime = -1;  // the median less netRtt (bench/stats.h resolverShare)
  Nanos edge = -1;
  std::int8_t dnssec = -1, ecs = -1;
  bool nxRewrite = false;
};

/// One stored run without its samples.
struct runFigures {
  std::int64_t id = 0, at = 0;
  int hour = 0, weekday = 0;
  std::string fam, version;
  networkKey network;
  bool failed = false, intercept = false, inject = false, busySaid = false, thinned = false;
  std::vector<std::string> verdicts;
  std::vector<targetFigures> targets;  // in the run's order
};

/// Which runs to read: of one network key (empty: all) and family (empty:
/// both), with at in [since, until).
struct runFilter {
  std::string network;
  std::string fam;
  std::int64_t since = 0;
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
};

/// A network the history holds runs of.
struct storedNetwork {
  networkKey network;  // the label its latest run gave
  std::int64_t runs = 0;
  std::int64_t lastAt = 0;
};

/// One schema version: the statements that make it from the one before.
struct schemaStep {
  int version;
  std::string_view sql;
};
/// The steps this build knows, oldest first; the last is its version.
const std::vector<schemaStep>& schemaSteps();

/// One handle on the history file. Use it from one thread at a time; other
/// threads and processes open handles of their own.
class historyStore {
 public:
  /// Opens the history at path, creating it and its folders when missing,
  /// and brings an older schema up to date through steps. Errors name the
  /// path; their detail says why, and the file is never written then:
  /// "link" (path is a symbolic link), "not_database" (not SQLite, or cut
  /// short), "damaged" (fails SQLite's quick check), "foreign" (another
  /// program's database), "newer" (a schema newer than steps know); empty
  /// for the OS's and SQLite's other failures.
  static Result<historyStore> open(const std::string& path, const std::vector<schemaStep>& steps = schemaSteps());

  historyStore(historyStore&&) noexcept;
  historyStore& operator=(historyStore&&) noexcept;
  ~historyStore();

  /// Stores rec in one transaction (its id is ignored) and returns the new
  /// id; prunes afterwards when a day has passed since the last prune.
  Result<std::int64_t> record(const runRecord& rec);

  /// Drops the samples of runs older than kKeepSamplesSeconds before now
  /// (their figures stay); past sizeBound bytes in use, drops the oldest
  /// runs whole until a tenth below it.
  Status prune(std::int64_t now, std::int64_t sizeBound = kHistorySizeBound);

  /// Calls fn with each run the filter admits, oldest first (at, then id),
  /// read in one snapshot; fn must not use the store.
  Status eachRun(const runFilter& f, const std::function<void(const runFigures&)>& fn);
  /// The same, collected.
  Result<std::vector<runFigures>> runs(const runFilter& f);

  /// One whole run, samples included unless thinned; an error for an
  /// unknown id.
  Result<runRecord> run(std::int64_t id);

  /// Every network with runs, the most recent first.
  Result<std::vector<storedNetwork>> networks();

  /// The file's size in use (pages not on the free list), in bytes.
  Result<std::int64_t> usedBytes();

 private:
  struct impl;
  explicit historyStore(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

/// Moves the file at path (and its journal files) aside to
/// path.bad-YYYYMMDD-HHMMSS so that the next open starts afresh; returns
/// the new name, empty when there was no file. Only on the user's request.
Result<std::string> resetHistory(const std::string& path);

}  // namespace tovarix
