/*
 * Keeps measurement runs in one SQLite file and reads them back, in full or as figures for trends.
 * Opening checks that the file is its own before writing to it, then switches the journal and
 * applies schema steps. Recording writes a run and its targets in one transaction, storing
 * repeated networks, destinations and texts once and pointing at them by row id; it then prunes if
 * a day has passed. Runs are read under a snapshot, through a shared cache of prepared statements,
 * and identities and texts already looked up stay in memory.
 */
#include "history/store.h"

#include <unordered_map>

#include "bench/stats.h"
#include "core/text.h"
#include "history/blobs.h"
#include "history/schema.h"
#include "history/sql.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/self_exe.h"

namespace tovarix {

namespace {

constexpr int kBusyTimeoutMs = 5000;          // a second writer waits this long for the first
constexpr int kWalRetryMs = 10;               // between tries to switch the journal while another does
constexpr std::int64_t kAppId = 0x54565848;   // "TVXH" in the file's header: the file is ours
constexpr unsigned kDirMode = 0700;
constexpr std::int64_t kPruneEverySeconds = 24 * 3600;
constexpr double kShrinkTo = 0.9;             // past the size bound, drop runs down to this share of it
constexpr int kMaxDropRounds = 16;            // estimates of how many runs to drop, at most
constexpr std::string_view kLastPrune = "last_prune";
constexpr std::string_view kLeftAlone = "; it is left as it is";

// Steps must stand in ascending version order: check takes the last one's version as the newest
// this build can read, and migrate walks them front to back.
const std::vector<schemaStep> kSteps = {
    {1, schema::kVersion1},
};

// ---- statements ----

constexpr const char* kInsertNetwork = "INSERT INTO networks(key, label) VALUES(?, ?)";
constexpr const char* kFindNetwork = "SELECT id, label FROM networks WHERE key = ?";
constexpr const char* kRelabelNetwork = "UPDATE networks SET label = ? WHERE id = ?";
// The columns, the 21 marks and the bind calls in insertRun go by position, so a new column needs
// all three changed together.
constexpr const char* kInsertRun =
    "INSERT INTO runs(at, hour, weekday, network, version, options, fam, failed, busy_said, verdicts, intercept,"
    " inject, names, asn, org, city, country, unstamped, timer_grain, timer_median, timer_p90)"
    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertRunSamples = "INSERT INTO run_samples(run, waits, timer_late) VALUES(?, ?, ?)";
// All thirteen columns must match, so a change in one of them, say a new site, makes a new row and
// leaves the one older runs point at as it was. destId fills this and kInsertDest with the same
// bind calls, so both column lists must keep the same order.
constexpr const char* kFindDest =
    "SELECT id FROM dests WHERE resolver = ? AND proto = ? AND ip = ? AND host = ? AND url = ? AND own_port = ?"
    " AND name = ? AND grp = ? AND cc = ? AND site = ? AND udp = ? AND udp6 = ? AND ep = ?";
constexpr const char* kInsertDest =
    "INSERT INTO dests(resolver, proto, ip, host, url, own_port, name, grp, cc, site, udp, udp6, ep)"
    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kFindText = "SELECT id FROM texts WHERE text = ?";
constexpr const char* kInsertText = "INSERT INTO texts(text) VALUES(?)";
constexpr const char* kInsertTarget =
    "INSERT INTO targets(run, pos, dest, up, median, sent, lost, figures) VALUES(?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertSamples = "INSERT INTO samples(run, pos, cached, uncached, edge) VALUES(?, ?, ?, ?, ?)";
// The first fourteen columns must match those of kSelectRuns in order, because readRunHead reads
// both by index 0 to 13; readRunRest takes 14 to 23.
constexpr const char* kRunById =
    "SELECT r.id, r.at, r.hour, r.weekday, r.fam, r.version, n.key, n.label, r.failed, r.intercept, r.inject,"
    " r.busy_said, r.thinned, r.verdicts, r.options, r.names, r.asn, r.org, r.city, r.country, r.unstamped,"
    " r.timer_grain, r.timer_median, r.timer_p90 FROM runs r JOIN networks n ON n.id = r.network WHERE r.id = ?";
// An empty network or fam matches every run. The time range takes in its start but not its end:
// from 100 until 200, a run at 100 is read and one at 200 is not.
constexpr const char* kSelectRuns =
    "SELECT r.id, r.at, r.hour, r.weekday, r.fam, r.version, n.key, n.label, r.failed, r.intercept, r.inject,"
    " r.busy_said, r.thinned, r.verdicts FROM runs r JOIN networks n ON n.id = r.network"
    " WHERE (?1 = '' OR n.key = ?1) AND (?2 = '' OR r.fam = ?2) AND r.at >= ?3 AND r.at < ?4"
    " ORDER BY r.at, r.id";
// NULL as -1 in SQL: one call a column where millions are read.
constexpr const char* kSelectFigures =
    "SELECT dest, up, coalesce(median, -1), sent, lost, figures FROM targets WHERE run = ? ORDER BY pos";
constexpr const char* kSelectIdent = "SELECT resolver, name, grp, proto, ip FROM dests WHERE id = ?";
constexpr const char* kSelectRunSamples = "SELECT waits, timer_late FROM run_samples WHERE run = ?";
constexpr const char* kSelectTargets =
    "SELECT d.resolver, d.name, d.grp, d.cc, d.site, d.udp, d.udp6, d.ep, d.proto, d.ip, d.host, d.url,"
    " d.own_port, t.up, t.sent, t.lost, t.figures, s.cached, s.uncached, s.edge FROM targets t"
    " JOIN dests d ON d.id = t.dest LEFT JOIN samples s ON s.run = t.run AND s.pos = t.pos"
    " WHERE t.run = ? ORDER BY t.pos";
constexpr const char* kSelectText = "SELECT text FROM texts WHERE id = ?";
constexpr const char* kSelectNetworks =
    "SELECT n.key, n.label, count(r.id), max(r.at) FROM networks n JOIN runs r ON r.network = n.id"
    " GROUP BY n.id ORDER BY max(r.at) DESC, n.id DESC";
constexpr const char* kJournal = "PRAGMA synchronous = NORMAL; PRAGMA secure_delete = OFF";
constexpr const char* kGetMeta = "SELECT value FROM meta WHERE key = ?";
constexpr const char* kSetMeta = "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)";
// Both deletes pick runs by thinned = 0, so kMarkThinned must come after them; marked first, the
// runs would no longer match and their samples would stay.
constexpr const char* kThinSamples =
    "DELETE FROM samples WHERE run IN (SELECT id FROM runs WHERE at < ? AND thinned = 0)";
constexpr const char* kThinRunSamples =
    "DELETE FROM run_samples WHERE run IN (SELECT id FROM runs WHERE at < ? AND thinned = 0)";
constexpr const char* kMarkThinned = "UPDATE runs SET thinned = 1 WHERE at < ? AND thinned = 0";
constexpr const char* kCountRuns = "SELECT count(*) FROM runs";
// The oldest runs go whole: their figures, samples and the run itself.
constexpr const char* kDropOldest[] = {
    "DELETE FROM targets WHERE run IN (SELECT id FROM runs ORDER BY at, id LIMIT ?)",
    "DELETE FROM samples WHERE run IN (SELECT id FROM runs ORDER BY at, id LIMIT ?)",
    "DELETE FROM run_samples WHERE run IN (SELECT id FROM runs ORDER BY at, id LIMIT ?)",
    "DELETE FROM runs WHERE id IN (SELECT id FROM runs ORDER BY at, id LIMIT ?)",
};

// The enum value whose id is id; fallback for an id this build does not know.
template <typename E>
E enumOf(std::string_view id, std::string_view (*idOf)(E), E last, E fallback) {
  // Assumes that E's values run from 0 to last without a gap. A value added after last needs the
  // caller's last changed too, or its id reads as the fallback.
  for (int i = 0; i <= static_cast<int>(last); ++i)
    if (idOf(static_cast<E>(i)) == id) return static_cast<E>(i);
  return fallback;
}

// path's folder and file name, and the separator between them.
struct pathParts {
  std::string dir, name, sep;
};
// "/a/b.sqlite" gives "/a", "b.sqlite" and "/"; a bare name gives an empty dir and sep. The
// separator is kept so that open can join the parts with the one the caller used.
pathParts splitPath(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return {"", path, ""};
  return {path.substr(0, cut), path.substr(cut + 1), path.substr(cut, 1)};
}

}  // namespace

const std::vector<schemaStep>& schemaSteps() { return kSteps; }

// Empty when there is no state folder; open turns that into an error, and resetHistory finds
// nothing to do.
std::string historyPath() {
  const std::string dir = userStateDir();
  if (dir.empty()) return {};
  return dir + "/tovarix/history.sqlite";
}

// ---- the handle ----

struct historyStore::impl {
  // As the caller gave it, for messages; SQLite may have been given a form with the folders' links
  // resolved.
  std::string path;
  sql::DbPtr db;  // before the statements, so that they are finalized first
  // Keyed by the address of the text, not its characters, so only constants and literals may be
  // passed in. The address of a temporary string could be reused later and find the wrong
  // statement; SQL built at run time goes through exec instead.
  std::unordered_map<const char*, sql::StmtPtr> stmts;
  // By row id in dests. Runs handed out share these, so a trend over many runs holds one copy of a
  // destination's strings. The prune statements delete nothing from dests or texts, so both caches
  // stay valid across a prune.
  std::unordered_map<std::int64_t, std::shared_ptr<const targetIdent>> idents;
  std::unordered_map<std::int64_t, std::string> texts;  // never change once written
  std::int64_t lastPrune = -1;  // -1: not read yet

  // Takes the message SQLite holds for the latest call on db, so it must come right after the
  // failure, before another statement replaces it. The overload for an Error uses that error's
  // text instead.
  Error named(std::string_view what) const {
    return Err("history " + path + ": " + std::string(what) + ": " + sqlite3_errmsg(db.get()));
  }
  Error named(const Error& e) const { return Err("history " + path + ": " + e.text); }
  // detail is a fixed word by which code can tell the cases apart, such as damaged or newer; why
  // is the sentence for people.
  Error fault(std::string detail, std::string_view why) const {
    Error e = Err("history " + path + ": " + std::string(why));
    e.detail = std::move(detail);
    return e;
  }

  // Prepared once, kept for the store's life.
  Result<sqlite3_stmt*> stmt(const char* text) {
    if (auto it = stmts.find(text); it != stmts.end()) return it->second.get();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db.get(), text, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      return named("prepare");
    // The map owns the statement from here on; callers get a bare pointer and must not finalize
    // it.
    stmts.emplace(text, sql::StmtPtr(s));
    return s;
  }

  // Runs one statement with the values bind gives it.
  template <typename Bind>
  Status runWith(const char* text, Bind bind) {
    auto s = stmt(text);
    if (!s) return s.error();
    sql::query q(db.get(), *s);
    bind(q);
    if (auto st = q.run(); !st) return named(st.error());
    return {};
  }

  // Calls row with the statement's first row; false when it has none.
  template <typename Bind, typename Row>
  Result<bool> firstRow(const char* text, Bind bind, Row row) {
    auto s = stmt(text);
    if (!s) return s.error();
    sql::query q(db.get(), *s);
    bind(q);
    auto more = q.step();
    if (!more) return named(more.error());
    if (!*more) return false;
    // An error from row goes out unchanged, so row has to name the file itself, through named or
    // fault.
    if (auto st = row(q); !st) return st.error();
    return true;
  }

  // The first column of the first row, if any.
  template <typename Bind>
  Result<std::optional<std::int64_t>> oneInt(const char* text, Bind bind) {
    std::optional<std::int64_t> v;
    auto found = firstRow(text, bind, [&](const sql::query& q) -> Status {
      // A null first column and a missing row both come out as an empty optional.
      if (!q.isNull(0)) v = q.integer(0);
      return {};
    });
    if (!found) return found.error();
    return v;
  }

  // Calls row for each row of the statement, stopping at its first error.
  template <typename Bind, typename Row>
  Status eachRow(const char* text, Bind bind, Row row) {
    auto s = stmt(text);
    if (!s) return s.error();
    sql::query q(db.get(), *s);
    bind(q);
    // row may run other statements between steps, as readFigures and fillTexts do, but not this
    // same text: the cache would hand it the very statement being stepped here.
    for (;;) {
      auto more = q.step();
      if (!more) return named(more.error());
      if (!*more) return {};
      if (auto st = row(q); !st) return st;
    }
  }

  Result<std::int64_t> pragmaInt(const char* text) {
    auto v = oneInt(text, [](sql::query&) {});
    if (!v) return v.error();
    return v->value_or(0);
  }

  // For text that is built at run time or holds several statements, such as kJournal; it bypasses
  // the statement cache.
  Status exec(std::string_view what, const char* text) {
    if (auto st = sql::exec(db.get(), text); !st)
      return Err("history " + path + ": " + std::string(what) + ": " + st.error().text);
    return {};
  }

  Status check(const std::vector<schemaStep>& steps, bool& fresh);
  Status classify(int rc);
  Status quickCheck();
  Status migrate(const std::vector<schemaStep>& steps);
  Status useWal();

  Result<std::int64_t> networkId(const networkKey& n);
  Result<std::int64_t> textId(std::string_view s);
  Result<std::int64_t> destId(const targetRecord& t);
  Result<std::int64_t> insertRun(const runRecord& r, std::int64_t network);
  Status insertTarget(std::int64_t run, std::int64_t pos, const targetRecord& t);
  Status prune(std::int64_t now, std::int64_t sizeBound);
  Status maybePrune(std::int64_t now);
  Status dropOldest(std::int64_t sizeBound);
  Result<std::int64_t> usedBytes();

  Result<std::shared_ptr<const targetIdent>> ident(std::int64_t dest);
  Status readFigures(runFigures& r);
  Status readTargets(runRecord& r);
  Status readRunSamples(runRecord& r);
  Result<std::string> text(std::int64_t id);
  Status fillTexts(const packedFigures& f, measurements& m);
};

// What the first read of a file that is not a sound database of any kind said.
Status historyStore::impl::classify(int rc) {
  const std::string msg = sqlite3_errmsg(db.get());
  const std::string left(kLeftAlone);
  if (rc == SQLITE_NOTADB) return fault("not_database", "not an SQLite database (" + msg + ")" + left);
  if (rc == SQLITE_CORRUPT) return fault("damaged", "damaged (" + msg + ")" + left);
  // Other codes, such as a lock that outlasted the busy timeout, say nothing about the file's
  // content, so they get no detail word.
  return named("read");
}

// Runs on each open of a file that already holds a history, and its cost grows with the file. A
// sound file answers with the single row "ok"; otherwise the first row is a problem found, and
// that one goes into the message.
Status historyStore::impl::quickCheck() {
  auto s = stmt("PRAGMA quick_check");
  if (!s) return classify(sqlite3_errcode(db.get()));
  sql::query q(db.get(), *s);
  auto row = q.step();
  if (!row) return classify(sqlite3_errcode(db.get()));
  const std::string first = *row ? q.text(0) : "no answer";
  if (first != "ok") return fault("damaged", "damaged (" + first + ")" + std::string(kLeftAlone));
  return {};
}

// Reads only: a file that is not ours in this version's shape is never
// written. One snapshot: another process may be making the file meanwhile.
Status historyStore::impl::check(const std::vector<schemaStep>& steps, bool& fresh) {
  // The three numbers below must describe one moment. An application_id of 0 read before another
  // process's migrate, with a table count read after it, would look like another program's
  // database.
  sql::transaction snapshot(db.get());
  if (auto st = snapshot.begin(false); !st) return named(st.error());
  std::int64_t app = 0, version = 0, tables = 0;
  for (auto [text, out] : {std::pair{"PRAGMA application_id", &app}, {"PRAGMA user_version", &version},
                           {"SELECT count(*) FROM sqlite_master", &tables}}) {
    auto v = pragmaInt(text);
    if (!v) return classify(sqlite3_errcode(db.get()));
    *out = *v;
  }
  // A new file has all three at zero and may be set up. One that has tables but no application_id
  // falls through to the foreign case.
  fresh = app == 0 && version == 0 && tables == 0;
  if (fresh) return {};
  if (app != kAppId) return fault("foreign", "an SQLite database of another program" + std::string(kLeftAlone));
  const int known = steps.empty() ? 0 : steps.back().version;
  // A file at schema 2 is refused by a build whose last step is 1; a file at an older schema
  // passes and is brought up by migrate.
  if (version > known)
    return fault("newer", strf("made by a newer tovarix (schema %lld; this one reads up to %d)",
                               static_cast<long long>(version), known) + std::string(kLeftAlone));
  return quickCheck();
}

// The mode is kept in the file: set once. Two processes making the file at
// once may meet here, and the switch does not wait for the other by itself.
Status historyStore::impl::useWal() {
  // The mode is read afresh on each try, as the other process may have made the switch during the
  // sleep.
  for (int waited = 0;; waited += kWalRetryMs) {
    bool wal = false;
    auto read = firstRow("PRAGMA journal_mode", [](sql::query&) {}, [&](const sql::query& q) -> Status {
      wal = q.text(0) == "wal";
      return {};
    });
    if (!read) return read.error();
    if (wal) return {};
    const int rc = sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    // Only a lock is worth waiting for; another error is returned at once. waited adds up the
    // sleeps alone, so the last try comes at 5000, after 500 sleeps of 10 ms.
    if (rc != SQLITE_BUSY || waited >= kBusyTimeoutMs) return named("journal");
    sqlite3_sleep(kWalRetryMs);
  }
}

// Each step in a transaction of its own, skipped when another process made
// it in the meantime.
Status historyStore::impl::migrate(const std::vector<schemaStep>& steps) {
  for (const auto& step : steps) {
    sql::transaction tx(db.get());
    if (auto st = tx.begin(true); !st) return named(st.error());
    // Read again inside the transaction, since the version that check saw may be out of date by
    // now. A file at 1 passes over step 1 and would go on to a step 2.
    auto version = pragmaInt("PRAGMA user_version");
    if (!version) return version.error();
    if (*version >= step.version) continue;
    const std::string text(step.sql);
    if (auto st = exec("schema", text.c_str()); !st) return st;
    // The marks are set in the same transaction as the tables, so a crash leaves the step both
    // done and marked, or neither. Tables without marks would be taken for another program's on
    // the next open.
    const std::string marks = strf("PRAGMA application_id = %lld; PRAGMA user_version = %d",
                                   static_cast<long long>(kAppId), step.version);
    if (auto st = exec("schema", marks.c_str()); !st) return st;
    if (auto st = tx.commit(); !st) return named(st.error());
  }
  return {};
}

historyStore::historyStore(std::unique_ptr<impl> p) : p_(std::move(p)) {}
// Defined here, where impl is complete, because the unique_ptr needs the full type to delete it. A
// store that was moved from may only be assigned to or destroyed.
historyStore::historyStore(historyStore&&) noexcept = default;
historyStore& historyStore::operator=(historyStore&&) noexcept = default;
historyStore::~historyStore() = default;

Result<historyStore> historyStore::open(const std::string& path, const std::vector<schemaStep>& steps) {
  if (path.empty()) return Err("history: no folder to keep it in");
  // dir is empty for a bare name and for a file right under the root; there is then no folder to
  // make and no link to resolve, and path is used as given.
  const pathParts parts = splitPath(path);
  if (!parts.dir.empty()) {
    if (auto st = makeDirs(parts.dir, kDirMode); !st) return Err("history " + path + ": " + st.error().text);
  }
  // Links among the folders are the user's own; only the file itself may not be one.
  const std::string real = parts.dir.empty() ? path : resolveLinks(parts.dir) + parts.sep + parts.name;
  sqlite3* raw = nullptr;
  // NOMUTEX: a store is used by one thread at a time, so SQLite need not
  // lock around every call (a year's trend makes millions of them).
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(real.c_str(), &raw, flags, nullptr);
  auto p = std::make_unique<impl>();
  p->path = path;
  // The handle is taken over before rc is looked at: SQLite usually gives one even when opening
  // fails, it has to be closed, and named needs it for the message.
  p->db.reset(raw);
  if (rc != SQLITE_OK) {
    if (sqlite3_extended_errcode(raw) == SQLITE_CANTOPEN_SYMLINK)
      return p->fault("link", "a symbolic link, refused" + std::string(kLeftAlone));
    return p->named("open");
  }
  // Set before the first read, so that check waits for another process's lock instead of failing
  // on it.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  bool fresh = false;
  // Must come before useWal and migrate, because both write: switching the journal alone changes
  // the file's header, and a refused file has to stay as it was.
  if (auto st = p->check(steps, fresh); !st) return st.error();
  // A reader beside a writer; NORMAL keeps every commit across a crash of
  // the program (a power loss may take the last ones back, never more).
  // Pruned samples need no scrubbing: Debian's SQLite would overwrite them
  // with zeros, Windows' not; off on both, so prunes cost the same.
  if (auto st = p->useWal(); !st) return st.error();
  // Unlike the journal mode, these settings last only as long as the connection, so they are made
  // on each open.
  if (auto st = p->exec("journal", kJournal); !st) return st.error();
  if (auto st = p->migrate(steps); !st) return st.error();
  return historyStore(std::move(p));
}

// ---- recording ----

Result<std::int64_t> historyStore::impl::networkId(const networkKey& n) {
  std::int64_t id = 0;
  std::string label;
  auto found = firstRow(kFindNetwork, [&](sql::query& q) { q.bind(n.key); }, [&](const sql::query& q) -> Status {
    id = q.integer(0);
    label = q.text(1);
    return {};
  });
  if (!found) return found.error();
  if (*found) {
    if (label == n.label) return id;
    // The key identifies a network. A changed label is written over the old one, so earlier runs,
    // which join to this row, show the new label too.
    if (auto st = runWith(kRelabelNetwork, [&](sql::query& u) { u.bind(n.label).bind(id); }); !st) return st.error();
    return id;
  }
  if (auto st = runWith(kInsertNetwork, [&](sql::query& q) { q.bind(n.key).bind(n.label); }); !st) return st.error();
  return sqlite3_last_insert_rowid(db.get());
}

// 0 for the empty text: none.
Result<std::int64_t> historyStore::impl::textId(std::string_view text) {
  // Row ids that SQLite picks itself start at 1, which leaves 0 free; the reader, text, turns it
  // back into an empty string.
  if (text.empty()) return std::int64_t{0};
  auto found = oneInt(kFindText, [&](sql::query& q) { q.bind(text); });
  if (!found) return found.error();
  if (*found) return **found;
  if (auto st = runWith(kInsertText, [&](sql::query& q) { q.bind(text); }); !st) return st.error();
  // The new id is not put in the texts cache: the transaction may still fail, and the id could
  // then go to a different text.
  return sqlite3_last_insert_rowid(db.get());
}

Result<std::int64_t> historyStore::impl::destId(const targetRecord& t) {
  // The packed forms are compared byte for byte, so a change in how they are packed would make a
  // known destination look new.
  const std::string udp = packTexts(t.udp), udp6 = packTexts(t.udp6), ep = packEndpoint(t.ep);
  auto bind = [&](sql::query& q) {
    q.bind(t.resolverId).bind(protoId(t.proto)).bind(t.ip).bind(t.host).bind(t.url).bind(t.ownPort);
    q.bind(t.name).bind(t.group).bind(t.cc).bind(t.site).blob(udp).blob(udp6).blob(ep);
  };
  auto found = oneInt(kFindDest, bind);
  if (!found) return found.error();
  if (*found) return **found;
  if (auto st = runWith(kInsertDest, bind); !st) return st.error();
  return sqlite3_last_insert_rowid(db.get());
}

Result<std::int64_t> historyStore::impl::insertRun(const runRecord& r, std::int64_t network) {
  const std::string verdicts = packTexts(r.verdicts), names = packTexts(r.names);
  auto st = runWith(kInsertRun, [&](sql::query& q) {
    q.bind(r.at).bind(r.hour).bind(r.weekday).bind(network).bind(r.version).bind(r.options).bind(r.fam);
    q.bind(r.failed).bind(r.busySaid).blob(verdicts).bind(r.intercept).bind(r.inject).blob(names);
    // A run without an origin still fills its four places, so that the busy figures after them
    // land in their own columns. readRunRest takes a null asn as no origin.
    if (r.from) q.bind(r.from->ASN).bind(r.from->Org).bind(r.from->City).bind(r.from->Country);
    else q.ref(0).ref(0).ref(0).ref(0);
    q.bind(r.busy.unstamped).bind(r.busy.timerGrain).bind(r.busy.timerQuietMedian).bind(r.busy.timerQuietP90);
  });
  if (!st) return st.error();
  // Read at once: the insert into run_samples below would put its own row id in its place.
  const std::int64_t id = sqlite3_last_insert_rowid(db.get());
  // Without samples no row is written, and readRunSamples accepts a missing row.
  if (r.busy.waits.empty() && r.busy.timerLate.empty()) return id;
  const std::string waits = packDeltas(r.busy.waits), late = packDeltas(r.busy.timerLate);
  if (auto s = runWith(kInsertRunSamples, [&](sql::query& q) { q.bind(id).blob(waits).blob(late); }); !s)
    return s.error();
  return id;
}

Status historyStore::impl::insertTarget(std::int64_t run, std::int64_t pos, const targetRecord& t) {
  const measurements& m = t.m;
  auto dest = destId(t);
  if (!dest) return dest.error();
  // Filled by position, so the order must be that of the fields in packedFigures. The median and
  // the counts are not in the blob; they have columns of their own.
  packedFigures f{p90(m), uncachedMed(m), m.hsParts, m.netRtt, m.edge, m.nxRewrite, m.altSvcH3, m.dnssec, m.ecs};
  // fillTexts reads these five back by index, so their order is part of the file's format. Step
  // and kind are stored as id texts, not enum numbers, so reordering the enums does not change
  // what old runs mean.
  const std::string_view words[5] = {m.err, failStepId(m.errStep), failKindId(m.errKind), m.errDetail, m.egress};
  for (int i = 0; i < 5; ++i) {
    auto id = textId(words[i]);
    if (!id) return id.error();
    f.texts[i] = *id;
  }
  const std::string figures = packFigures(f);
  auto st = runWith(kInsertTarget, [&](sql::query& q) {
    q.bind(run).bind(pos).bind(*dest).bind(m.up).nanos(median(m)).bind(m.sent).bind(m.lost).blob(figures);
  });
  if (!st) return st;
  const std::string edge = packEdge(m);
  // A target with nothing sampled gets no row in samples; the LEFT JOIN in kSelectTargets still
  // finds it.
  if (m.cached.empty() && m.uncached.empty() && edge.empty()) return {};
  const std::string cached = packDeltas(m.cached), uncached = packDeltas(m.uncached);
  return runWith(kInsertSamples, [&](sql::query& q) { q.bind(run).bind(pos).blob(cached).blob(uncached).blob(edge); });
}

Result<std::int64_t> historyStore::record(const runRecord& rec) {
  impl& s = *p_;
  sql::transaction tx(s.db.get());
  if (auto st = tx.begin(true); !st) return s.named(st.error());
  auto network = s.networkId(rec.network);
  if (!network) return network.error();
  auto run = s.insertRun(rec, *network);
  if (!run) return run.error();
  // The index becomes pos, which keeps the targets in order for the readers and ties a samples row
  // to its target.
  for (std::size_t i = 0; i < rec.targets.size(); ++i)
    if (auto st = s.insertTarget(*run, static_cast<std::int64_t>(i), rec.targets[i]); !st) return st.error();
  // A return before this point leaves the whole run uncommitted. The commit must precede
  // maybePrune, which may begin a transaction of its own.
  if (auto st = tx.commit(); !st) return s.named(st.error());
  // The run is kept either way; a prune that failed is tried again next time.
  (void)s.maybePrune(rec.at);
  return *run;
}

// ---- pruning ----

// Runs past the size bound go oldest first, as many at a time as the
// bytes over a tenth below the bound take on average, until the file is
// below it or no run is left (the tables' own pages stay).
Status historyStore::impl::dropOldest(std::int64_t sizeBound) {
  // Runs differ in size, so an estimate can fall short and the size is measured again each round.
  // After the last round the result is success even if the file is still over the bound.
  for (int round = 0; round < kMaxDropRounds; ++round) {
    auto used = usedBytes();
    auto runs = pragmaInt(kCountRuns);
    if (!used) return used.error();
    if (!runs) return runs.error();
    if (*used <= sizeBound || *runs == 0) return {};
    const double over = static_cast<double>(*used) - kShrinkTo * static_cast<double>(sizeBound);
    // With 120 MB used, a bound of 100 MB and 60 runs, 30 MB are over the 90 MB aimed for; that is
    // a quarter, so 15 + 1 = 16 runs go. The one added makes each round drop something when the
    // share rounds down to 0.
    const auto drop = static_cast<std::int64_t>(over / static_cast<double>(*used) * static_cast<double>(*runs)) + 1;
    // The delete from runs comes last, as the other three look up the oldest ids there. Ordering
    // by at and then id makes all four pick the same runs even when several share a time.
    for (const char* text : kDropOldest)
      if (auto st = runWith(text, [&](sql::query& q) { q.bind(drop); }); !st) return st;
  }
  return {};
}

Status historyStore::impl::prune(std::int64_t now, std::int64_t sizeBound) {
  sql::transaction tx(db.get());
  if (auto st = tx.begin(true); !st) return named(st.error());
  // A run exactly at the cutoff keeps its samples, since the statements compare with at < cutoff.
  const std::int64_t cutoff = now - kKeepSamplesSeconds;
  for (const char* text : {kThinSamples, kThinRunSamples, kMarkThinned})
    if (auto st = runWith(text, [&](sql::query& q) { q.bind(cutoff); }); !st) return st;
  if (auto st = dropOldest(sizeBound); !st) return st;
  if (auto st = runWith(kSetMeta, [&](sql::query& q) { q.bind(kLastPrune).bind(now); }); !st) return st;
  if (auto st = tx.commit(); !st) return named(st.error());
  // Set only once the commit is through; set earlier, a failed prune would count as done and the
  // next would wait a day.
  lastPrune = now;
  return {};
}

Status historyStore::impl::maybePrune(std::int64_t now) {
  // Read from meta when first needed, then kept. A file without the entry gives 0, so with
  // present-day times a prune is due right away.
  if (lastPrune < 0) {
    auto v = oneInt(kGetMeta, [](sql::query& q) { q.bind(kLastPrune); });
    if (!v) return v.error();
    lastPrune = v->value_or(0);
  }
  // now is the time of the run just recorded. With the last prune at 1,000,000, a run at 1,086,399
  // leads to none and one at 1,086,400 does.
  if (now - lastPrune < kPruneEverySeconds) return {};
  return prune(now, kHistorySizeBound);
}

Status historyStore::prune(std::int64_t now, std::int64_t sizeBound) { return p_->prune(now, sizeBound); }

Result<std::int64_t> historyStore::impl::usedBytes() {
  // Free pages are left out because deleting rows does not shrink the file; counted in, they would
  // hide what dropOldest gained. 1000 pages of 4096 bytes with 200 free make 3,276,800 bytes.
  auto pages = pragmaInt("PRAGMA page_count");
  auto free = pragmaInt("PRAGMA freelist_count");
  auto size = pragmaInt("PRAGMA page_size");
  for (const auto* v : {&pages, &free, &size})
    if (!*v) return v->error();
  return (*pages - *free) * *size;
}

Result<std::int64_t> historyStore::usedBytes() { return p_->usedBytes(); }

// ---- reading ----

namespace {

// The columns kRunById and kSelectRuns share, from the first.
template <typename R>
Status readRunHead(const sql::query& q, R& r) {
  // Fills a runFigures or a runRecord, which name these members alike. An error from here carries
  // no path; the callers add it with named.
  r.id = q.integer(0);
  r.at = q.integer(1);
  r.hour = static_cast<int>(q.integer(2));
  r.weekday = static_cast<int>(q.integer(3));
  r.fam = q.text(4);
  r.version = q.text(5);
  r.network = {q.text(6), q.text(7)};
  r.failed = q.integer(8) != 0;
  r.intercept = q.integer(9) != 0;
  r.inject = q.integer(10) != 0;
  r.busySaid = q.integer(11) != 0;
  r.thinned = q.integer(12) != 0;
  if (!unpackTexts(q.blobAt(13), r.verdicts)) return Err("damaged verdicts");
  return {};
}

// The columns only kRunById has.
Status readRunRest(const sql::query& q, runRecord& r) {
  r.options = q.text(14);
  if (!unpackTexts(q.blobAt(15), r.names)) return Err("damaged names");
  if (!q.isNull(16)) r.from = Origin{q.integer(16), q.text(17), q.text(18), q.text(19)};
  r.busy.unstamped = q.integer(20);
  r.busy.timerGrain = q.integer(21);
  r.busy.timerQuietMedian = q.integer(22);
  r.busy.timerQuietP90 = q.integer(23);
  return {};
}

}  // namespace

Result<std::shared_ptr<const targetIdent>> historyStore::impl::ident(std::int64_t dest) {
  if (auto it = idents.find(dest); it != idents.end()) return it->second;
  auto id = std::make_shared<targetIdent>();
  auto found = firstRow(kSelectIdent, [&](sql::query& q) { q.bind(dest); }, [&](const sql::query& q) -> Status {
    id->resolverId = q.text(0);
    id->name = q.text(1);
    id->group = q.text(2);
    // A protocol id this build does not know reads as udp here, so a trend goes on; readTarget
    // returns an error for it instead.
    id->proto = parseProto(q.text(3)).value_or(Proto::udp);
    id->ip = q.text(4);
    return {};
  });
  if (!found) return found.error();
  // The map takes its copy before id is moved into the result.
  idents.emplace(dest, id);
  return std::shared_ptr<const targetIdent>(std::move(id));
}

Status historyStore::impl::readFigures(runFigures& r) {
  // Reads no sample rows, so a thinned run gives the same figures as before its samples went.
  return eachRow(kSelectFigures, [&](sql::query& q) { q.bind(r.id); }, [&](const sql::query& q) -> Status {
    targetFigures f;
    auto who = ident(q.integer(0));
    if (!who) return who.error();
    f.who = std::move(*who);
    f.up = q.integer(1) != 0;
    f.median = q.integer(2);
    f.sent = q.integer(3);
    f.lost = q.integer(4);
    packedFigures p;
    if (!unpackFigures(q.blobAt(5), p)) return fault("damaged", "damaged figures in run " + std::to_string(r.id));
    f.p90 = p.p90;
    f.uncached = p.uncached;
    f.hs = p.hs;
    f.netRtt = p.netRtt;
    // Not stored, but worked out from the median and the network time on each read.
    f.resolverTime = resolverShare(f.median, f.netRtt);
    f.edge = p.edge;
    f.dnssec = static_cast<std::int8_t>(p.dnssec);
    f.ecs = static_cast<std::int8_t>(p.ecs);
    f.nxRewrite = p.nxRewrite;
    r.targets.push_back(std::move(f));
    return {};
  });
}

Status historyStore::eachRun(const runFilter& f, const std::function<void(const runFigures&)>& fn) {
  impl& s = *p_;
  // Holds one state of the file for the whole walk; without it, a prune in another process could
  // delete a run's targets between reading its row and its figures.
  sql::transaction snapshot(s.db.get());
  if (auto st = snapshot.begin(false); !st) return s.named(st.error());
  // One object serves every row, so fn must copy what it wants to keep, as runs does. fn must not
  // start another walk on this store either, since kSelectRuns is still being stepped.
  runFigures r;
  auto st = s.eachRow(
      kSelectRuns, [&](sql::query& q) { q.bind(f.network).bind(f.fam).bind(f.since).bind(f.until); },
      [&](const sql::query& q) -> Status {
        r.targets.clear();  // its room is kept for the next run
        if (auto st = readRunHead(q, r); !st) return s.named(st.error());
        if (auto st = s.readFigures(r); !st) return st;
        fn(r);
        return {};
      });
  if (!st) return st;
  return snapshot.commit();
}

Result<std::vector<runFigures>> historyStore::runs(const runFilter& f) {
  std::vector<runFigures> out;
  if (auto st = eachRun(f, [&](const runFigures& r) { out.push_back(r); }); !st) return st.error();
  return out;
}

namespace {

// One row of kSelectTargets, its texts left as ids.
Status readTarget(const sql::query& q, targetRecord& t, packedFigures& f) {
  t.resolverId = q.text(0);
  t.name = q.text(1);
  t.group = q.text(2);
  t.cc = q.text(3);
  t.site = q.text(4);
  if (!unpackTexts(q.blobAt(5), t.udp) || !unpackTexts(q.blobAt(6), t.udp6) || !unpackEndpoint(q.blobAt(7), t.ep))
    return Err("damaged resolver");
  const auto proto = parseProto(q.text(8));
  if (!proto) return Err("unknown protocol " + q.text(8));
  t.proto = *proto;
  t.ip = q.text(9);
  t.host = q.text(10);
  t.url = q.text(11);
  t.ownPort = q.text(12);
  measurements& m = t.m;
  m.up = q.integer(13) != 0;
  m.sent = q.integer(14);
  m.lost = q.integer(15);
  if (!unpackFigures(q.blobAt(16), f)) return Err("damaged figures");
  m.hsParts = f.hs;
  m.netRtt = f.netRtt;
  m.edge = f.edge;
  m.dnssec = static_cast<std::int8_t>(f.dnssec);
  m.ecs = static_cast<std::int8_t>(f.ecs);
  m.nxRewrite = f.nxRewrite;
  m.altSvcH3 = f.altSvcH3;
  // These three columns are null for a target that has no samples row, as after thinning.
  if (!unpackDeltas(q.blobAt(17), m.cached) || !unpackDeltas(q.blobAt(18), m.uncached) ||
      !unpackEdge(q.blobAt(19), m))
    return Err("damaged samples");
  return {};
}

}  // namespace

Result<std::string> historyStore::impl::text(std::int64_t id) {
  if (id == 0) return std::string();
  if (auto it = texts.find(id); it != texts.end()) return it->second;
  std::string t;
  auto found = firstRow(kSelectText, [&](sql::query& q) { q.bind(id); }, [&](const sql::query& q) -> Status {
    t = q.text(0);
    return {};
  });
  if (!found) return found.error();
  // The id came from a target's figures, so a missing row means that the file contradicts itself.
  if (!*found) return fault("damaged", "no text " + std::to_string(id));
  return texts.emplace(id, std::move(t)).first->second;
}

// The texts a target's figures name.
Status historyStore::impl::fillTexts(const packedFigures& f, measurements& m) {
  std::string words[5];
  for (int i = 0; i < 5; ++i) {
    auto t = text(f.texts[i]);
    if (!t) return t.error();
    words[i] = std::move(*t);
  }
  m.err = std::move(words[0]);
  m.errStep = enumOf(std::string_view(words[1]), failStepId, FailStep::query, FailStep::none);
  // Needs m.err, so it comes after the move above. An unknown kind id, say from a later build,
  // becomes other when there is an error text and none when there is not.
  const FailKind unknown = m.err.empty() ? FailKind::none : FailKind::other;
  m.errKind = enumOf(std::string_view(words[2]), failKindId, FailKind::other, unknown);
  m.errDetail = std::move(words[3]);
  m.egress = std::move(words[4]);
  return {};
}

Status historyStore::impl::readTargets(runRecord& r) {
  return eachRow(kSelectTargets, [&](sql::query& q) { q.bind(r.id); }, [&](const sql::query& q) -> Status {
    targetRecord t;
    packedFigures f;
    if (auto st = readTarget(q, t, f); !st) return named(st.error());
    if (auto st = fillTexts(f, t.m); !st) return st;
    r.targets.push_back(std::move(t));
    return {};
  });
}

Result<runRecord> historyStore::run(std::int64_t id) {
  impl& s = *p_;
  sql::transaction snapshot(s.db.get());
  // Spans the reads of the run, its samples, its targets and their texts, so that they belong to
  // one state of the file.
  if (auto st = snapshot.begin(false); !st) return s.named(st.error());
  runRecord r;
  auto found = s.firstRow(kRunById, [&](sql::query& q) { q.bind(id); }, [&](const sql::query& q) -> Status {
    if (auto st = readRunHead(q, r); !st) return s.named(st.error());
    if (auto st = readRunRest(q, r); !st) return s.named(st.error());
    return {};
  });
  if (!found) return found.error();
  // firstRow reports a missing row as false, not as an error; an id whose run was pruned ends
  // here.
  if (!*found) return Err("history " + s.path + ": no run " + std::to_string(id));
  // This and readTargets look rows up by r.id, which readRunHead has set by now.
  if (auto st = s.readRunSamples(r); !st) return st.error();
  if (auto st = s.readTargets(r); !st) return st.error();
  if (auto st = snapshot.commit(); !st) return s.named(st.error());
  return r;
}

Status historyStore::impl::readRunSamples(runRecord& r) {
  auto found = firstRow(kSelectRunSamples, [&](sql::query& q) { q.bind(r.id); }, [&](const sql::query& q) -> Status {
    if (!unpackDeltas(q.blobAt(0), r.busy.waits) || !unpackDeltas(q.blobAt(1), r.busy.timerLate))
      return fault("damaged", "damaged busyness samples of run " + std::to_string(r.id));
    return {};
  });
  if (!found) return found.error();
  return {};
}

Result<std::vector<storedNetwork>> historyStore::networks() {
  std::vector<storedNetwork> out;
  // A single statement sees one state of the file by itself, so no transaction is opened. A
  // network whose runs were all pruned drops out through the join.
  auto st = p_->eachRow(kSelectNetworks, [](sql::query&) {}, [&](const sql::query& q) -> Status {
    out.push_back({{q.text(0), q.text(1)}, q.integer(2), q.integer(3)});
    return {};
  });
  if (!st) return st.error();
  return out;
}

// ---- starting afresh ----

Result<std::string> resetHistory(const std::string& path) {
  // An empty result is a success with nothing to move; otherwise the result is the file's new
  // path. No store may be open on path meanwhile, since SQLite finds a database's journals by its
  // name.
  if (path.empty() || !pathExists(path)) return std::string();
  const std::string bad = path + ".bad-" + localStamp();
  // The main file goes first: if it cannot be moved, its journals are still beside it and nothing
  // has changed. They then follow with the same suffixes, so that SQLite can find them for the
  // moved file.
  if (auto fail = renamePath(path, bad)) return Err("history " + path + ": " + fail->text);
  // The journals belong to the file moved; the shared-memory index is rebuilt from them.
  for (const char* side : {"-wal", "-journal"})
    if (pathExists(path + side)) (void)renamePath(path + side, bad + side);
  removePath(path + "-shm");
  return bad;
}

}  // namespace tovarix
