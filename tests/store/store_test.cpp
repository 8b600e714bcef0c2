// The Store: construction, schema and migration, meta, settings, locking.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "common/json_text.h"
#include "platform/env.h"
#include "store/schema.h"
#include "tests/support/fixture.h"
#include "tests/support/store_internals.h"

namespace tovra {
namespace {

namespace fs = std::filesystem;
using StoreTest = testing::SandboxTest;

// "name type notnull default pk" per column, as SQLite reports it.
std::vector<std::string> columns(Store& st, const std::string& table) {
  std::vector<std::string> out;
  Cursor cur = st.q("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", {table});
  for (; cur.has_row(); cur.step()) {
    std::string d = cur.value(3).is_null() ? "-" : cur.value(3).get<std::string>();
    out.push_back(cur.value(0).get<std::string>() + " " + cur.value(1).get<std::string>() + " " +
                  std::to_string(cur.value(2).get<int>()) + " " + d + " " +
                  std::to_string(cur.value(4).get<int>()));
  }
  return out;
}

TEST_F(StoreTest, NewDatabaseHasTheWholeSchema) {
  Store& st = store();
  EXPECT_TRUE(fs::exists(fs::path(st.data_dir()) / "tovra.db"));
  EXPECT_TRUE(fs::is_directory(st.photo_dir()));
  EXPECT_EQ(st.photo_dir(), (fs::path(st.data_dir()) / "img").string());

  std::vector<std::string> objects;
  for (auto& r : st.q("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid").fetchall())
    objects.push_back(r["type"].get<std::string>() + " " + r["name"].get<std::string>());
  EXPECT_EQ(objects, (std::vector<std::string>{
                         "table meta", "table staff", "table sessions", "table products", "table sales",
                         "index idx_sales_at", "table sale_items", "index idx_items_sale", "table z",
                         "table attempts", "table receipts", "table receipt_items", "index idx_rcpt_items",
                         "index idx_sales_unpushed", "index idx_sales_no", "index idx_sales_open",
                         "table unsent_sales", "trigger unsent_sales_insert", "trigger unsent_sales_delete",
                         "trigger unsent_sales_update", "index idx_attempts", "index idx_attempts_ts",
                         "table report_changes",
                         "trigger report_changes_sale_update", "trigger report_changes_sale_delete",
                         "trigger report_changes_line_update", "trigger report_changes_line_delete",
                         "trigger report_changes_product_insert", "trigger report_changes_product_update",
                         "trigger report_changes_product_delete", "index idx_sales_ok_at"}));

  // Wire literals on purpose: the database file is shared with older copies of the program.
  EXPECT_EQ(columns(st, "meta"), (std::vector<std::string>{"k TEXT 0 - 1", "v TEXT 0 - 0"}));
  EXPECT_EQ(columns(st, "staff"), (std::vector<std::string>{
                                      "id INTEGER 0 - 1", "name TEXT 1 - 0", "role TEXT 1 'kassir' 0",
                                      "pin_hash TEXT 1 - 0", "active INTEGER 1 1 0", "can_set INTEGER 1 0 0",
                                      "created_at TEXT 1 - 0"}));
  EXPECT_EQ(columns(st, "sessions"), (std::vector<std::string>{
                                         "hash TEXT 0 - 1", "ua TEXT 1 '' 0", "ip TEXT 1 '' 0",
                                         "created_at TEXT 1 - 0", "expires TEXT 1 - 0", "last TEXT 0 - 0"}));
  EXPECT_EQ(columns(st, "products"),
            (std::vector<std::string>{
                "id INTEGER 0 - 1", "name TEXT 1 - 0", "price REAL 1 0 0", "cost REAL 1 0 0",
                "category TEXT 1 '' 0", "barcode TEXT 1 '' 0", "unit TEXT 1 'ədəd' 0", "stock REAL 1 0 0",
                "quick INTEGER 1 1 0", "active INTEGER 1 1 0", "pos INTEGER 1 0 0", "descr TEXT 1 '' 0",
                "photo TEXT 1 '' 0", "name_ru TEXT 1 '' 0", "name_en TEXT 1 '' 0", "qr_menu INTEGER 1 1 0",
                "soldout INTEGER 1 0 0", "updated_at TEXT 1 - 0", "site_id INTEGER 0 - 0"}));
  EXPECT_EQ(columns(st, "sales"),
            (std::vector<std::string>{
                "id TEXT 0 - 1", "no INTEGER 1 0 0", "staff_id INTEGER 0 - 0", "staff_name TEXT 1 '' 0",
                "method TEXT 1 - 0", "subtotal REAL 1 - 0", "discount REAL 1 0 0", "total REAL 1 - 0",
                "cost REAL 1 0 0", "status TEXT 1 'ok' 0", "z_id INTEGER 0 - 0", "created_at TEXT 1 - 0",
                "received_at TEXT 1 - 0", "offline INTEGER 1 0 0", "kitchen INTEGER 1 2 0",
                "kitchen_at TEXT 0 - 0", "kitchen_st TEXT 1 '' 0", "courier TEXT 1 '' 0",
                "pushed INTEGER 1 0 0"}));
  EXPECT_EQ(columns(st, "sale_items"), (std::vector<std::string>{
                                           "id INTEGER 0 - 1", "sale_id TEXT 1 - 0", "product_id INTEGER 0 - 0",
                                           "name TEXT 1 - 0", "qty REAL 1 - 0", "price REAL 1 - 0",
                                           "total REAL 1 - 0", "cost REAL 1 0 0"}));
  EXPECT_EQ(columns(st, "z"), (std::vector<std::string>{
                                  "id INTEGER 0 - 1", "no INTEGER 1 - 0", "opened_at TEXT 0 - 0",
                                  "closed_at TEXT 1 - 0", "closed_by TEXT 1 '' 0", "cnt INTEGER 1 0 0",
                                  "cash REAL 1 0 0", "card REAL 1 0 0", "total REAL 1 0 0",
                                  "voids INTEGER 1 0 0", "pushed INTEGER 1 0 0"}));
  EXPECT_EQ(columns(st, "attempts"),
            (std::vector<std::string>{"ip TEXT 1 - 0", "kind TEXT 1 - 0", "ts INTEGER 1 - 0"}));
  EXPECT_EQ(columns(st, "receipts"), (std::vector<std::string>{
                                         "id INTEGER 0 - 1", "no INTEGER 1 - 0", "created_at TEXT 1 - 0",
                                         "staff_name TEXT 1 '' 0", "supplier TEXT 1 '' 0", "note TEXT 1 '' 0",
                                         "total REAL 1 0 0", "status TEXT 1 'ok' 0"}));
  EXPECT_EQ(columns(st, "receipt_items"), (std::vector<std::string>{
                                              "id INTEGER 0 - 1", "receipt_id INTEGER 1 - 0",
                                              "product_id INTEGER 0 - 0", "name TEXT 1 - 0", "qty REAL 1 - 0",
                                              "cost REAL 1 0 0", "total REAL 1 0 0"}));

  std::vector<std::string> idx;
  for (auto& r : st.q("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name").fetchall())
    idx.push_back(r["name"].get<std::string>() + " " + r["sql"].get<std::string>());
  EXPECT_EQ(idx, (std::vector<std::string>{
                     "idx_attempts CREATE INDEX idx_attempts ON attempts(ip, kind, ts)",
                     "idx_attempts_ts CREATE INDEX idx_attempts_ts ON attempts(ts)",
                     "idx_items_sale CREATE INDEX idx_items_sale ON sale_items(sale_id)",
                     "idx_rcpt_items CREATE INDEX idx_rcpt_items ON receipt_items(receipt_id)",
                     "idx_sales_at CREATE INDEX idx_sales_at ON sales(created_at)",
                         "idx_sales_no CREATE INDEX idx_sales_no ON sales(no)",
                         "idx_sales_ok_at CREATE INDEX idx_sales_ok_at ON sales(created_at, status, staff_id, total) "
                         "WHERE status = 'ok'",
                     "idx_sales_open CREATE INDEX idx_sales_open ON sales(status, created_at, method, total) WHERE z_id IS NULL",
                     "idx_sales_unpushed CREATE INDEX idx_sales_unpushed ON sales(created_at) WHERE pushed = 0"}));
  EXPECT_EQ(st.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(st.one("PRAGMA synchronous"), 1);  // NORMAL
}

TEST_F(StoreTest, ThePageCacheHoldsWhatAnUploadOfAShopOfYearsTouches) {
  // 300 sales with random ids touch 800-900 pages of a five-year shop; SQLite's default
  // cache holds about 500.
  const std::int64_t kib = -store().one("PRAGMA cache_size").get<std::int64_t>();
  const std::int64_t page = store().one("PRAGMA page_size").get<std::int64_t>();
  EXPECT_GE(kib * 1024 / page, 4 * 900);
}

TEST_F(StoreTest, SecondStartChangesNothing) {
  store().set_meta("phone", "994501234567");
  std::string before = json_text(store().q("SELECT type, name, sql FROM sqlite_master ORDER BY name").fetchall());
  reopen();
  EXPECT_EQ(json_text(store().q("SELECT type, name, sql FROM sqlite_master ORDER BY name").fetchall()), before);
  EXPECT_EQ(store().meta("phone"), "994501234567");
}

TEST_F(StoreTest, MigrationAddsPushedToOldDayCloses) {
  std::string data = tovra::platform::get_env("QX_TOVRA_DIR").value();
  fs::create_directories(data);
  {
    SQLite::Database old(data + "/tovra.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE z (id INTEGER PRIMARY KEY, no INTEGER NOT NULL, opened_at TEXT, closed_at TEXT NOT NULL, "
        "closed_by TEXT NOT NULL DEFAULT '', cnt INTEGER NOT NULL DEFAULT 0, cash REAL NOT NULL DEFAULT 0, "
        "card REAL NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0, voids INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO z(no, closed_at, cnt, total) VALUES (1, '2025-01-01 23:00:00', 4, 20.5), "
        "(2, '2025-01-02 23:00:00', 1, 3);"
        "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT); INSERT INTO meta VALUES ('biz', 'Dönər evi');");
  }
  Store& st = store();
  auto rows = st.q("SELECT no, cnt, total, pushed FROM z ORDER BY id").fetchall();
  EXPECT_EQ(json_text(rows), R"([{"no": 1, "cnt": 4, "total": 20.5, "pushed": 0}, {"no": 2, "cnt": 1, "total": 3.0, "pushed": 0}])");
  EXPECT_EQ(columns(st, "z").back(), "pushed INTEGER 1 0 0");
  EXPECT_EQ(st.meta("biz"), "Dönər evi");
  EXPECT_FALSE(st.one("SELECT 1 FROM sqlite_master WHERE name = 'sales'").is_null());
  EXPECT_EQ(st.one("PRAGMA user_version"), schema_version());
}

TEST_F(StoreTest, NewDatabaseHasTheLatestSchemaVersion) {
  // z.pushed is step 1, the index of unsent sales step 2, the index of sale numbers step 3,
  // the index of open sales step 4, the count of unsent sales step 5, the index of
  // failed log-ins step 6, the count of changes to what reports read step 7, the index of
  // "ok" sales step 8
  ASSERT_EQ(schema_version(), 8);
  EXPECT_EQ(store().one("PRAGMA user_version"), schema_version());
}

TEST_F(StoreTest, TheLargestSaleNumberIsFoundWithoutReadingTheHistory) {
  // Uploads and pulls number new sales from it under the Store lock.
  auto plan = store().q("EXPLAIN QUERY PLAN SELECT MAX(no) FROM sales").fetchall();
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0]["detail"], "SEARCH sales USING COVERING INDEX idx_sales_no");
}

TEST_F(StoreTest, DatabaseThatHasPushedBeforeTheVersionIsNumbered) {
  // Made by a build without numbered steps: the column is there, the version is 0.
  store().set_meta("biz", "Dönər evi");
  store().q("PRAGMA user_version = 0");
  reopen();
  EXPECT_EQ(store().one("PRAGMA user_version"), schema_version());
  EXPECT_EQ(columns(store(), "z").back(), "pushed INTEGER 1 0 0");
  EXPECT_EQ(store().meta("biz"), "Dönər evi");
}

// A start that brings the schema up to date folds its log into the file before anybody
// is served: the log's checkpoint would otherwise come at the first till's commit, under
// the lock, with every page of an index over years of sales.
TEST_F(StoreTest, AStartThatBringsTheSchemaUpToDateLeavesNoLog) {
  store().q("DROP INDEX idx_sales_ok_at");
  store().q("PRAGMA user_version = 7");
  reopen();
  EXPECT_FALSE(store().one("SELECT 1 FROM sqlite_master WHERE name = 'idx_sales_ok_at'").is_null());
  const auto log = store().q("PRAGMA wal_checkpoint(PASSIVE)").fetchall();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["log"], 0);
}

TEST_F(StoreTest, DatabaseAtTheLatestVersionRunsNoStep) {
  std::string data = tovra::platform::get_env("QX_TOVRA_DIR").value();
  fs::create_directories(data);
  {
    SQLite::Database old(data + "/tovra.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE z (id INTEGER PRIMARY KEY, no INTEGER NOT NULL, closed_at TEXT NOT NULL);"
             "PRAGMA user_version = " + std::to_string(schema_version()));
  }
  EXPECT_EQ(columns(store(), "z"),
            (std::vector<std::string>{"id INTEGER 0 - 1", "no INTEGER 1 - 0", "closed_at TEXT 1 - 0"}));
}

TEST(Migrate, AFailingStepKeepsTheVersionAndTheWorkOfTheStepsBefore) {
  testing::TempDir dir;
  SQLite::Database db((dir.path() / "m.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  const std::vector<MigrationStep> steps = {
      [](SQLite::Database& c) { c.exec("CREATE TABLE one (x INTEGER)"); },
      [](SQLite::Database& c) {
        c.exec("CREATE TABLE two (x INTEGER)");
        c.exec("ALTER TABLE missing ADD COLUMN y INTEGER");
      },
      [](SQLite::Database& c) { c.exec("CREATE TABLE three (x INTEGER)"); },
  };
  EXPECT_THROW(migrate(db, steps), SQLite::Exception);
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
  EXPECT_TRUE(db.tableExists("one"));
  EXPECT_FALSE(db.tableExists("two"));
  EXPECT_FALSE(db.tableExists("three"));
  // Not left inside a transaction: a plain write commits on its own.
  db.exec("CREATE TABLE after (x INTEGER)");
  EXPECT_EQ(sqlite3_get_autocommit(db.getHandle()), 1);

  // Once the step is mended, the next run starts with it.
  const std::vector<MigrationStep> mended = {
      steps[0],
      [](SQLite::Database& c) { c.exec("CREATE TABLE two (x INTEGER)"); },
      steps[2],
  };
  migrate(db, mended);
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 3);
  EXPECT_TRUE(db.tableExists("two"));
  EXPECT_TRUE(db.tableExists("three"));
}

TEST_F(StoreTest, MetaDefaultsAndTextForms) {
  Store& st = store();
  EXPECT_EQ(st.meta("missing"), "");
  EXPECT_EQ(st.meta("missing", "d"), "d");
  st.set_meta("empty", "");
  EXPECT_EQ(st.meta("empty", "d"), "");
  st.q("INSERT INTO meta(k, v) VALUES ('nul', NULL)");
  EXPECT_EQ(st.meta("nul", "d"), "d");
  st.set_meta("pulled_total", 12);
  EXPECT_EQ(st.one("SELECT v FROM meta WHERE k = 'pulled_total'"), "12");
  EXPECT_EQ(st.one("SELECT typeof(v) FROM meta WHERE k = 'pulled_total'"), "text");
  st.set_meta("push_ping", 1741597387.25);
  EXPECT_EQ(st.meta("push_ping"), "1741597387.25");
  st.set_meta("push_ping", 1741597387.0);
  EXPECT_EQ(st.meta("push_ping"), "1741597387.0");
  EXPECT_EQ(st.one("SELECT COUNT(*) FROM meta WHERE k = 'push_ping'"), 1);
}

TEST_F(StoreTest, ConfiguredOncePhoneIsStored) {
  EXPECT_FALSE(store().configured());
  store().set_meta("phone", "");
  EXPECT_FALSE(store().configured());
  store().set_meta("phone", "994501234567");
  EXPECT_TRUE(store().configured());
}

TEST_F(StoreTest, SettingsDefaultsAndOverlay) {
  Store& st = store();
  const char* defaults =
      R"({"stock": false, "footer": "Təşəkkür edirik!", "address": "", "cats": [], "kitchen": false, "stations": [], "couriers": []})";
  EXPECT_EQ(json_text(st.settings()), defaults);

  for (const char* stored : {"[1, 2]", "not json {", "", "12", "\"text\"", "null", "true"}) {
    st.set_meta("settings", stored);
    EXPECT_EQ(json_text(st.settings()), defaults) << stored;
  }

  st.set_meta("settings", R"({"extra": 1, "stock": true, "footer": 5})");
  EXPECT_EQ(json_text(st.settings()),
            R"({"stock": true, "footer": 5, "address": "", "cats": [], "kitchen": false, "stations": [], "couriers": [], "extra": 1})");
}

// A stored object of many keys (a hosted account's, say) is laid over the defaults
// whole: the defaults keep their places and take the stored values, every other key
// follows in stored order, a repeated key keeps its first place and its last value.
TEST_F(StoreTest, SettingsOfManyStoredKeysAreLaidOverTheDefaultsInOrder) {
  const int n = 100000;
  std::string stored = "{";
  for (int i = 0; i < n; ++i) {
    stored += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    if (i == n / 2) stored += R"("kitchen": "on", "k0": "again", )";
  }
  stored += R"("stock": 1})";
  store().set_meta("settings", stored);
  Json s = store().settings();
  ASSERT_EQ(s.size(), 7u + n);
  auto it = s.begin();
  for (const char* k : {"stock", "footer", "address", "cats", "kitchen", "stations", "couriers"}) {
    EXPECT_EQ(it.key(), k);
    ++it;
  }
  for (int i = 0; i < n; ++i, ++it) {
    ASSERT_EQ(it.key(), "k" + std::to_string(i));
    ASSERT_EQ(it.value(), i == 0 ? Json("again") : Json(i));
  }
  EXPECT_EQ(s["stock"], 1);
  EXPECT_EQ(s["kitchen"], "on");
  EXPECT_EQ(s["footer"], "Təşəkkür edirik!");
}

// Settings that a link stored before the account's settings were bounded are cut to the
// bounds when the Store opens: the keys the shop defines first, then the others in their
// order while they fit. What is within the bounds, or no object, stays as stored.
TEST_F(StoreTest, StoredSettingsBeyondTheBoundsAreCutWhenTheStoreOpens) {
  auto keys = [](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    return s;
  };
  const std::string big(MAX_SETTINGS_BYTES, 'x');
  const std::string within = "{" + keys(0, 999) + R"("stock": true})";
  struct Case {
    std::string stored;
    std::string kept;  // the stored text after the Store opened again
  };
  const Case cases[] = {
      // 80,000 keys: the shop's own two kept, then the first 998 others, in stored order
      {"{" + keys(0, 500) + R"("footer": "Sağ olun", )" + keys(500, 80000) + R"("kitchen": true})",
       "{" + keys(0, 500) + R"("footer": "Sağ olun", )" + keys(500, 998) + R"("kitchen": true})"},
      // one value of 1 MiB beside others
      {R"({"stock": true, "logo": ")" + big + R"(", "cats": ["İçki"], "theme": "dark"})",
       R"({"stock": true, "cats": ["İçki"], "theme": "dark"})"},
      // even one of the shop's own keys, when it alone is beyond
      {R"({"cats": [")" + big + R"("], "footer": "F"})", R"({"footer": "F"})"},
      // within both bounds: as stored, byte for byte
      {within, within},
      {"{\"a\":1,   \"a\": 2}", "{\"a\":1,   \"a\": 2}"},
      // no object: as stored, as reading ignores it
      {"[\"" + big + "\"]", "[\"" + big + "\"]"},
  };
  for (const Case& c : cases) {
    store().set_meta("settings", c.stored);
    reopen();
    std::string kept = store().meta("settings");
    EXPECT_EQ(kept.size(), c.kept.size());
    EXPECT_TRUE(kept == c.kept) << kept.substr(0, 200);
  }
  // What the tills get afterwards: the defaults, the shop's own keys as stored.
  EXPECT_EQ(store().settings()["cats"], Json::array());
}

TEST_F(StoreTest, SettingsAreAFreshObjectEachTime) {
  Json a = store().settings();
  a["stations"].push_back(Json{{"id", "s1"}});
  EXPECT_TRUE(store().settings()["stations"].empty());
}

TEST_F(StoreTest, SaveSettingsKeepsLettersAndKeyOrder) {
  Json st = store().settings();
  st["address"] = "Bakı, Nizami küç. 5";
  store().save_settings(st);
  std::string raw = store().meta("settings");
  EXPECT_NE(raw.find("\"footer\": \"Təşəkkür edirik!\""), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"address\": \"Bakı, Nizami küç. 5\""), std::string::npos);
  EXPECT_EQ(raw.find("\\u"), std::string::npos);
  EXPECT_EQ(json_text(store().settings()), json_text(st));
}

TEST_F(StoreTest, SetMetaWaitsForATransactionAndSurvivesItsRollback) {
  Store& st = store();
  std::atomic<bool> written{false};
  std::thread window;
  {
    ImmediateTransaction tx(st);
    st.set_meta("biz", "inside");
    window = std::thread([&] {
      st.set_meta("printer", "Kassa-1");
      written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(written) << "set_meta ran inside another thread's transaction";
    tx.rollback();
  }
  window.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(st.meta("printer"), "Kassa-1");
  EXPECT_EQ(st.meta("biz", "none"), "none");
}

TEST_F(StoreTest, TransactionGuardRollsBackUnlessCommitted) {
  Store& st = store();
  {
    ImmediateTransaction tx(st);
    st.set_meta("a", "1");
  }
  EXPECT_EQ(st.meta("a", "gone"), "gone");
  {
    ImmediateTransaction tx(st);
    st.set_meta("a", "2");
    tx.commit();
  }
  EXPECT_EQ(st.meta("a"), "2");
}

// What waits for a commit runs once it is made, never after a rollback, and never for
// the next transaction; with no transaction open it runs at once.
TEST_F(StoreTest, WorkAfterACommitRunsOnlyOnceItIsMade) {
  Store& st = store();
  std::vector<std::string> ran;
  {
    ImmediateTransaction tx(st);
    st.after_commit([&] { ran.push_back("rolled back"); });
  }
  {
    ImmediateTransaction tx(st);
    st.after_commit([&] { ran.push_back("rolled back now"); });
    tx.rollback();
  }
  {
    ImmediateTransaction tx(st);
    st.after_commit([&] { ran.push_back("committed"); });
    EXPECT_TRUE(ran.empty());
    tx.commit();
  }
  {
    ImmediateTransaction tx(st);
    tx.commit();
  }
  st.after_commit([&] { ran.push_back("no transaction"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"committed", "no transaction"}));
}

// The Store lock serializes every use of the connection, so it is opened without a
// mutex of its own; SQLite itself stays thread-safe for the backup's copy connection.
TEST_F(StoreTest, ConnectionHasNoMutexOfItsOwnAndSQLiteStaysThreadSafe) {
  EXPECT_EQ(sqlite3_db_mutex(testing::StoreInternals::handle(store())), nullptr);
  EXPECT_NE(sqlite3_threadsafe(), 0);
}

// The server keeps its ping reply while this count stands still.
TEST_F(StoreTest, TotalChangesMovesWithEveryWriteAndOnlyThen) {
  Store& st = store();
  const std::optional<std::int64_t> before = st.total_changes();
  ASSERT_TRUE(before.has_value()) << "the count is kept from the Store's opening on";
  st.meta("biz");
  EXPECT_EQ(st.total_changes(), before);
  st.set_meta("biz", "Künc");
  const std::optional<std::int64_t> after = st.total_changes();
  EXPECT_GT(after, before);
  st.set_meta("biz", "Künc");  // the same value written again is still a write
  EXPECT_GT(st.total_changes(), after);
}

// What each kind of statement leaves in the count read without the lock, beside SQLite's
// own count read under it: rows written by a trigger count, and so do the rows of a
// transaction rolled back afterwards, as they always did.
TEST_F(StoreTest, TotalChangesCountsTriggersAndRolledBackWritesExactly) {
  Store& st = store();
  st.set_meta("a", "1");
  st.set_meta("b", "2");
  struct Case {
    const char* name;
    std::function<void()> run;
    std::int64_t moves;
  };
  const Case cases[] = {
      {"a read", [&] { st.q("SELECT k, v FROM meta").fetchall(); }, 0},
      {"one row written", [&] { st.set_meta("a", "3"); }, 1},
      {"a product and the row its trigger writes",
       [&] { st.q("INSERT INTO products(name, updated_at) VALUES ('Çay', ?)", {now()}); }, 2},
      {"a write rolled back",
       [&] {
         ImmediateTransaction tx(st);
         st.set_meta("c", "4");
         tx.rollback();
       },
       1},
      {"a write the guard rolls back",
       [&] {
         ImmediateTransaction tx(st);
         st.set_meta("c", "5");
       },
       1},
      {"two rows returned, the first one read",
       [&] {
         Cursor cur = st.q("UPDATE meta SET v = v || 'x' WHERE k IN ('a', 'b') RETURNING k");
         EXPECT_TRUE(cur.has_row());
       },
       2},
      {"a write refused by a constraint",
       [&] { EXPECT_THROW(st.q("INSERT INTO meta(k, v) VALUES ('a', 'again')"), SQLite::Exception); }, 0},
  };
  for (const Case& c : cases) {
    const std::int64_t before = st.total_changes();
    c.run();
    std::int64_t own;
    {
      std::lock_guard g(st.lock());
      own = sqlite3_total_changes64(testing::StoreInternals::handle(st));
    }
    EXPECT_EQ(st.total_changes(), own) << c.name;
    EXPECT_EQ(st.total_changes() - before, c.moves) << c.name;
  }
  EXPECT_EQ(st.meta("c", "none"), "none") << "the rolled-back rows are not kept";
}

TEST_F(StoreTest, CursorReadsRowsByNameAndPosition) {
  Store& st = store();
  {
    auto ins = st.q("INSERT INTO staff(name, pin_hash, created_at) VALUES (?, ?, ?)", {"Aysel", "h", now()});
    EXPECT_EQ(ins.lastrowid(), 1);
    EXPECT_EQ(ins.rowcount(), 1);
  }
  auto row = st.q("SELECT id, name, role, active FROM staff").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ(json_text(*row), R"({"id": 1, "name": "Aysel", "role": "kassir", "active": 1})");
  EXPECT_TRUE(st.one("SELECT name FROM staff WHERE id = 9").is_null());
  // The same statement used again while a cursor of it is still open.
  Cursor outer = st.q("SELECT name FROM staff WHERE id = ?", {1});
  Cursor inner = st.q("SELECT name FROM staff WHERE id = ?", {1});
  EXPECT_EQ(outer.value(0), "Aysel");
  EXPECT_EQ(inner.value(0), "Aysel");
}

TEST_F(StoreTest, CursorFieldsFollowTheCurrentRow) {
  Store& st = store();
  for (const char* name : {"Aysel", "Murad", "Leyla"})
    st.q("INSERT INTO staff(name, pin_hash, created_at) VALUES (?, 'h', ?)", {name, now()});
  std::vector<std::string> seen;
  Cursor cur = st.q("SELECT id, name FROM staff ORDER BY id");
  const SQLite::Column& name = cur.field(1);
  for (; cur.has_row(); cur.step()) {
    EXPECT_EQ(&cur.field(1), &name);  // made once, read again at every row
    seen.push_back(std::to_string(cur.field(0).getInt64()) + " " + name.getText());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 Aysel", "2 Murad", "3 Leyla"}));
  // Past the last row, and beyond the columns, there is nothing to read.
  EXPECT_THROW(cur.field(0), std::logic_error);
  Cursor again = st.q("SELECT id FROM staff");
  EXPECT_THROW(again.field(1), std::out_of_range);
  EXPECT_THROW(again.field(-1), std::out_of_range);
}

TEST_F(StoreTest, FolderThatCannotBeCreatedNamesThePath) {
  fs::path blocker = dir_->path() / "file";
  std::ofstream(blocker) << "x";
  std::string bad = (blocker / "data").string();
  tovra::platform::set_env("QX_TOVRA_DIR", bad);
  try {
    Store st;
    FAIL() << "construction succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
  }
}

TEST_F(StoreTest, FileThatIsNotADatabaseIsRefusedAndKept) {
  std::string data = tovra::platform::get_env("QX_TOVRA_DIR").value();
  fs::create_directories(data);
  std::string db = (fs::path(data) / "tovra.db").string();
  const std::string junk(4096, 'j');
  std::ofstream(db, std::ios::binary) << junk;
  try {
    Store st;
    FAIL() << "construction succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(db), std::string::npos) << e.what();
  }
  std::ifstream in(db, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, junk);
}

}  // namespace
}  // namespace tovra
