/*
 * Drives historyStore through real SQLite files: runs are recorded, the store is often reopened,
 * and what comes back is compared with a freshly built expectation. sampleRecord supplies the
 * runs, and their times are small offsets from kT0, so order, filters and pruning can be worked
 * out by hand. Other tests hand the store foreign, damaged or newer files, apply an extra schema
 * step, move a bad file aside and write from two threads. Stores live in inner blocks where a test
 * needs the file closed before it goes on.
 */
#include "history/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "bench/stats.h"
#include "platform/env.h"
#include "platform/read_file.h"
#include "platform/self_exe.h"
#include "sample_run.h"
#include "support/paths.h"
#include "support/scoped_env.h"

namespace tovarix {
namespace {

using testing::makeSampleRun;

constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kT0 = 1797600000;  // 2026-12-18
constexpr std::size_t kReadCap = 64u << 20;

// A failed read becomes a marker text, so callers can compare contents directly without unpacking
// an error.
std::string fileBytes(const std::string& path) {
  auto b = readFile(path, kReadCap);
  return b ? *b : std::string("(unreadable)");
}

// Opens a store that the test cannot do without. ASSERT works only in functions returning void, so
// a failure is reported with EXPECT first and then ends the whole test program, as there is no
// store to return.
historyStore openOk(const std::string& path, const std::vector<schemaStep>& steps = schemaSteps()) {
  auto s = historyStore::open(path, steps);
  EXPECT_TRUE(s) << s.error().text;
  if (!s) std::abort();
  return std::move(*s);
}

// The same arguments give the same record under one time zone, so tests call this again for the
// expected value. Even seeds set busySaid, while odd ones set the sample's intercept.
runRecord sampleRecord(int seed, std::int64_t at, std::string fam = "IPv4") {
  auto s = makeSampleRun(seed);
  s.res.fam = std::move(fam);
  return recordOf(s.res, {.at = at, .version = "0.9.1", .options = "-p udp,dot,doh3,doq,tcp", .busySaid = seed % 2 == 0,
                          .verdicts = {"blocked_doq", "filtered"}});
}

// Makes a database with raw SQLite, as another program would.
void makeDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(HistoryStore, RunComesBackWithEveryField) {
  // The test makes neither of these two folders, so opening the store has to create them.
  const std::string path = testing::tempDir() + "/state/tovarix/history.sqlite";
  std::vector<std::int64_t> ids;
  {
    auto store = openOk(path);
    // The two seeds differ in parity and so cover both values of busySaid, intercept and the lost
    // count.
    for (int seed : {0, 1}) {
      auto id = store.record(sampleRecord(seed, kT0 + seed));
      ASSERT_TRUE(id) << id.error().text;
      ids.push_back(*id);
    }
  }
  // Read in a fresh handle: nothing comes from memory.
  auto store = openOk(path);
  for (int seed : {0, 1}) {
    const runRecord want = sampleRecord(seed, kT0 + seed);
    auto got = store.run(ids[static_cast<std::size_t>(seed)]);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->id, ids[static_cast<std::size_t>(seed)]);
    EXPECT_EQ(got->at, want.at);
    EXPECT_EQ(got->hour, want.hour);
    EXPECT_EQ(got->weekday, want.weekday);
    EXPECT_EQ(got->version, want.version);
    EXPECT_EQ(got->options, want.options);
    EXPECT_EQ(got->fam, want.fam);
    EXPECT_EQ(got->network.key, want.network.key);
    EXPECT_EQ(got->network.label, want.network.label);
    EXPECT_EQ(got->busySaid, want.busySaid);
    EXPECT_EQ(got->verdicts, want.verdicts);
    EXPECT_EQ(got->failed, want.failed);
    EXPECT_FALSE(got->thinned);
    // Compares with the run from before recordOf, so a field dropped while making the record is
    // noticed too, not just one lost in the file.
    testing::expectSameResult(makeSampleRun(seed).res, resultOf(*got).res);
  }
  EXPECT_FALSE(store.run(999)) << "an unknown id";
}

TEST(HistoryStore, FiguresAreTheSamplesStatistics) {
  const std::string path = testing::tempDir() + "/h.sqlite";
  auto store = openOk(path);
  const runRecord rec = sampleRecord(0, kT0);
  ASSERT_TRUE(store.record(rec));
  auto runs = store.runs({});
  ASSERT_TRUE(runs) << runs.error().text;
  ASSERT_EQ(runs->size(), 1u);
  const runFigures& r = runs->front();
  ASSERT_EQ(r.targets.size(), rec.targets.size());
  // Compares the figures from the file with the same statistics computed from the samples in
  // memory. The fourth target is down and has no samples, so this also settles what the figures
  // hold for empty lists.
  for (std::size_t i = 0; i < r.targets.size(); ++i) {
    const auto& f = r.targets[i];
    const auto& m = rec.targets[i].m;
    EXPECT_EQ(f.who->resolverId, rec.targets[i].resolverId) << i;
    EXPECT_EQ(f.who->proto, rec.targets[i].proto) << i;
    EXPECT_EQ(f.median, median(m)) << i;
    EXPECT_EQ(f.p90, p90(m)) << i;
    EXPECT_EQ(f.uncached, uncachedMed(m)) << i;
    EXPECT_EQ(f.resolverTime, resolverTime(m)) << i;
    EXPECT_EQ(f.hs.tls, m.hsParts.tls) << i;
    EXPECT_EQ(f.edge, m.edge) << i;
    EXPECT_EQ(f.up, m.up) << i;
  }
  EXPECT_EQ(r.verdicts, rec.verdicts);
}

TEST(HistoryStore, FilterPicksNetworkFamilyAndTimeOldestFirst) {
  const std::string path = testing::tempDir() + "/h.sqlite";
  auto store = openOk(path);
  // Replaces the network that recordOf derived, which would be the same for all four runs because
  // the sample's origin does not vary.
  auto withNet = [](runRecord r, const char* key) {
    r.network = {key, std::string("label ") + key};
    return r;
  };
  // Recorded out of time order: reading puts them in order.
  const std::pair<std::int64_t, runRecord> made[] = {
      {3, withNet(sampleRecord(0, kT0 + 30), "home")},
      {1, withNet(sampleRecord(0, kT0 + 10), "home")},
      {2, withNet(sampleRecord(0, kT0 + 20, "IPv6"), "home")},
      {4, withNet(sampleRecord(0, kT0 + 15), "office")},
  };
  // Goes from the id the store gave out to the tag used in the expectations, so the cases do not
  // depend on how ids are numbered.
  std::map<std::int64_t, std::int64_t> idOf;
  for (const auto& [tag, rec] : made) {
    auto id = store.record(rec);
    ASSERT_TRUE(id);
    idOf[*id] = tag;
  }
  struct Case {
    const char* what;
    runFilter f;
    std::vector<std::int64_t> tags;
  };
  // Tags 1, 4, 2 and 3 lie 10, 15, 20 and 30 seconds after kT0. The bound kT0 + 20 therefore tests
  // both edges: since takes in tag 2, until leaves it out.
  const Case cases[] = {
      {"all", {}, {1, 4, 2, 3}},
      {"one network", {.network = "home"}, {1, 2, 3}},
      {"one family", {.fam = "IPv4"}, {1, 4, 3}},
      {"since", {.since = kT0 + 20}, {2, 3}},
      {"until is exclusive", {.until = kT0 + 20}, {1, 4}},
      {"unknown network", {.network = "cafe"}, {}},
  };
  for (const auto& c : cases) {
    auto runs = store.runs(c.f);
    ASSERT_TRUE(runs) << c.what;
    std::vector<std::int64_t> tags;
    for (const auto& r : *runs) tags.push_back(idOf[r.id]);
    EXPECT_EQ(tags, c.tags) << c.what;
  }
  // Networks count runs of both address families, so home has three, and its last run at 30
  // seconds puts it before office at 15.
  auto nets = store.networks();
  ASSERT_TRUE(nets);
  ASSERT_EQ(nets->size(), 2u);
  EXPECT_EQ(nets->at(0).network.key, "home") << "the most recent first";
  EXPECT_EQ(nets->at(0).runs, 3);
  EXPECT_EQ(nets->at(0).lastAt, kT0 + 30);
  EXPECT_EQ(nets->at(1).network.label, "label office");
}

// Files the store must refuse, each left byte for byte as it was.
TEST(HistoryStore, RefusesFilesItCannotTrustAndLeavesThemAlone) {
  const std::string dir = testing::tempDir();
  const std::string good = dir + "/good.sqlite";
  {
    auto store = openOk(good);
    // Six runs make the file large enough for the cuts below; the size check after this block
    // fails if that stops being so.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(store.record(sampleRecord(i, kT0 + i)));
  }
  const std::string real = fileBytes(good);
  ASSERT_GT(real.size(), 8u * 4096) << "several pages, so that cutting one off is noticed";
  std::string garbled = real;
  // Overwrites the fourth block of 4096 bytes, from 12'288 to 16'383. Header and file length stay
  // right, so opening has to look at the contents of the pages to notice.
  for (std::size_t i = 3 * 4096; i < 4 * 4096; ++i) garbled[i] = static_cast<char>(i * 31);

  struct Case {
    const char* what;
    std::string bytes;  // written as the file; empty: made by sql
    const char* sql;
    const char* detail;
  };
  // The detail tells the cases apart. The first 50 bytes still carry SQLite's 16-byte signature
  // but not the full 100-byte header, so that file counts as damaged, whereas text and zeros lack
  // the signature and are no database.
  const Case cases[] = {
      {"text", std::string(2000, 'x'), nullptr, "not_database"},
      {"zeros", std::string(4096, '\0'), nullptr, "not_database"},
      {"cut inside the header", real.substr(0, 50), nullptr, "damaged"},
      {"cut in half", real.substr(0, real.size() / 2), nullptr, "damaged"},
      {"a page overwritten", garbled, nullptr, "damaged"},
      {"another program's", "", "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('mine');", "foreign"},
      {"another program's id", "", "PRAGMA application_id = 42; CREATE TABLE t(x);", "foreign"},
      {"a newer schema", real, "PRAGMA user_version = 99;", "newer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir + "/bad" + std::to_string(n++) + ".sqlite";
    if (!c.bytes.empty()) {
      ASSERT_TRUE(writeFileBytes(path, c.bytes, 0600));
    }
    // Runs after the bytes are written, so a case may have both: the newer schema is a good
    // history whose version number is then raised to 99.
    if (c.sql) makeDatabase(path, c.sql);
    // Taken after the SQL has run, so the comparison below covers just what opening the store
    // does.
    const std::string before = fileBytes(path);
    auto s = historyStore::open(path);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().detail, c.detail) << c.what << ": " << s.error().text;
    // The message has to name the file, so that a user can tell which one was refused.
    EXPECT_NE(s.error().text.find(path), std::string::npos) << s.error().text;
    EXPECT_EQ(fileBytes(path), before) << c.what;
  }
}

TEST(HistoryStore, EmptyFileBecomesAFreshHistory) {
  const std::string path = testing::tempDir() + "/h.sqlite";
  // A file of length zero is a valid empty database to SQLite, unlike the 4096 zero bytes refused
  // above.
  ASSERT_TRUE(writeFileBytes(path, "", 0600));
  auto store = openOk(path);
  EXPECT_TRUE(store.record(sampleRecord(0, kT0)));
}

TEST(HistoryStore, OlderSchemaIsBroughtUpToDateKeepingItsRuns) {
  const std::string path = testing::tempDir() + "/h.sqlite";
  // A copy of the real steps with an invented second one stands in for a later build. It takes for
  // granted that the real list ends at version 1; once a step 2 is added there, this number has to
  // move on.
  std::vector<schemaStep> v2 = schemaSteps();
  v2.push_back({2, "ALTER TABLE runs ADD COLUMN note TEXT;"});
  {
    auto first = openOk(path);
    ASSERT_TRUE(first.record(sampleRecord(0, kT0)));
  }
  {
    auto second = openOk(path, v2);
    auto runs = second.runs({});
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), 1u);
    // record() does not know the added note column, so its insert must work with a column it does
    // not fill.
    EXPECT_TRUE(second.record(sampleRecord(1, kT0 + 1))) << "writes after the step";
  }
  // Opened again by the step's own version: nothing to do.
  EXPECT_TRUE(historyStore::open(path, v2));
  // Opens with the real steps again, to which the file, now at version 2, is from the future.
  auto old = historyStore::open(path);
  ASSERT_FALSE(old) << "this build reads only schema 1";
  EXPECT_EQ(old.error().detail, "newer");
}

TEST(HistoryStore, PruneKeepsFiguresOfOldRunsAndDropsTheirSamples) {
  const std::string path = testing::tempDir() + "/h.sqlite";
  auto store = openOk(path);
  auto old = store.record(sampleRecord(0, kT0));
  // The next record, 91 days on, prunes by itself: a day has passed since the last prune.
  auto recent = store.record(sampleRecord(1, kT0 + kKeepSamplesSeconds + kDay));
  ASSERT_TRUE(old && recent);
  // Reads the older run whole: it must still be found by its id, with its sample lists emptied and
  // marked as thinned.
  auto thin = store.run(*old);
  ASSERT_TRUE(thin) << thin.error().text;
  EXPECT_TRUE(thin->thinned);
  for (const auto& t : thin->targets) {
    EXPECT_TRUE(t.m.cached.empty());
    EXPECT_TRUE(t.m.edgeHops.empty());
  }
  EXPECT_TRUE(thin->busy.waits.empty());
  EXPECT_EQ(thin->targets[2].m.egress, sampleRecord(0, kT0).targets[2].m.egress) << "what is not a sample stays";
  // The end of the range is exclusive, so kT0 + 1 takes in the run at kT0 and leaves out the
  // recent one.
  auto figures = store.runs({.until = kT0 + 1});
  ASSERT_TRUE(figures && figures->size() == 1);
  // The samples are gone by now, so the median has to come from a figure that was stored before
  // they were dropped.
  EXPECT_EQ(figures->front().targets[0].median, median(sampleRecord(0, kT0).targets[0].m));
  auto full = store.run(*recent);
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->thinned);
  EXPECT_FALSE(full->targets[0].m.cached.empty());
}

TEST(HistoryStore, PastTheSizeBoundTheOldestRunsGo) {
  const std::string path = testing::tempDir() + "/h.sqlite";
  auto store = openOk(path);
  ASSERT_TRUE(store.record(sampleRecord(0, kT0)));
  auto base = store.usedBytes();  // the tables' own pages, which stay
  for (int i = 1; i < 40; ++i) ASSERT_TRUE(store.record(sampleRecord(i, kT0 + i)));
  auto used = store.usedBytes();
  ASSERT_TRUE(base && used);
  // Halfway between the size with one run and with forty, so some runs have to go while others
  // fit. With 100 and 500 kB, for example, the bound would be 300 kB.
  const std::int64_t bound = *base + (*used - *base) / 2;
  // The runs are at most 40 seconds old at this time, so age removes nothing and the size bound
  // alone decides.
  ASSERT_TRUE(store.prune(kT0 + 40, bound));
  auto runs = store.runs({});
  ASSERT_TRUE(runs);
  ASSERT_FALSE(runs->empty());
  EXPECT_LT(runs->size(), 40u);
  EXPECT_EQ(runs->back().at, kT0 + 39) << "the newest stay";
  // If 15 runs are left, they must be those from kT0 + 25 to kT0 + 39; a gap or a wrong victim
  // would shift the first time.
  EXPECT_EQ(runs->front().at, kT0 + 40 - static_cast<std::int64_t>(runs->size())) << "the oldest went, in order";
  auto after = store.usedBytes();
  ASSERT_TRUE(after);
  EXPECT_LE(*after, bound);
}

TEST(HistoryStore, ResetMovesTheFileAndItsJournalsAside) {
  const std::string dir = testing::tempDir();
  const std::string path = dir + "/h.sqlite";
  // Resetting without a file is a success, not an error, and the empty name tells the caller that
  // nothing was moved.
  auto none = resetHistory(path);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "") << "no file, nothing moved";
  ASSERT_TRUE(writeFileBytes(path, "not a database at all", 0600));
  ASSERT_TRUE(writeFileBytes(path + "-wal", "stale", 0600));
  ASSERT_TRUE(writeFileBytes(path + "-shm", "index", 0600));
  auto moved = resetHistory(path);
  ASSERT_TRUE(moved) << moved.error().text;
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the name open.
  EXPECT_EQ(moved->rfind(path + ".bad-", 0), 0u) << *moved;
  EXPECT_EQ(fileBytes(*moved), "not a database at all");
  // The journal keeps its suffix behind the new name, because SQLite finds a write-ahead log by
  // the database's name plus -wal.
  EXPECT_EQ(fileBytes(*moved + "-wal"), "stale");
  EXPECT_FALSE(pathExists(path));
  // A journal left behind would sit next to the fresh database made below and be taken for its
  // own.
  EXPECT_FALSE(pathExists(path + "-wal"));
  EXPECT_FALSE(pathExists(path + "-shm"));
  auto store = openOk(path);
  EXPECT_TRUE(store.record(sampleRecord(0, kT0)));
}

TEST(HistoryStore, TwoWritersAtOnceBothKeepEveryRun) {
  // Both start on a file neither has made yet.
  const std::string path = testing::tempDir() + "/h.sqlite";
  constexpr int kEach = 8;
  // Each thread opens its own store, so the two meet in the file and not in a shared handle. That
  // covers creating the schema at the same moment as well as recording.
  auto writer = [&](int base) {
    auto store = historyStore::open(path);
    ASSERT_TRUE(store) << store.error().text;
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(store->record(sampleRecord(i, kT0 + base + i)));
  };
  // The bases keep the times apart: one thread records from kT0 to kT0 + 7, the other from kT0 +
  // 100 to kT0 + 107.
  std::thread a(writer, 0), b(writer, 100);
  a.join();
  b.join();
  // Counted through a third handle after both threads have ended, so the 16 runs must be in the
  // file itself.
  auto store = openOk(path);
  auto runs = store.runs({});
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 2u * kEach);
}

TEST(HistoryPath, UnderTheStateFolder) {
  testing::ScopedEnv env;
  const std::string dir = testing::tempDir();
  // Platforms take the state folder from different variables. With both set to the same folder,
  // one expectation holds for either.
  env.set("XDG_STATE_HOME", dir);
  env.set("LOCALAPPDATA", dir);
  EXPECT_EQ(historyPath(), dir + "/tovarix/history.sqlite");
}

}  // namespace
}  // namespace tovarix
