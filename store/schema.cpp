#include "store/schema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>

namespace tovra {

const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS meta (
  k TEXT PRIMARY KEY,
  v TEXT
);
CREATE TABLE IF NOT EXISTS staff (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'kassir',
  pin_hash TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  can_set INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  hash TEXT PRIMARY KEY,
  ua TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  expires TEXT NOT NULL,
  last TEXT
);
CREATE TABLE IF NOT EXISTS products (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  price REAL NOT NULL DEFAULT 0,
  cost REAL NOT NULL DEFAULT 0,
  category TEXT NOT NULL DEFAULT '',
  barcode TEXT NOT NULL DEFAULT '',
  unit TEXT NOT NULL DEFAULT 'ədəd',
  stock REAL NOT NULL DEFAULT 0,
  quick INTEGER NOT NULL DEFAULT 1,
  active INTEGER NOT NULL DEFAULT 1,
  pos INTEGER NOT NULL DEFAULT 0,
  descr TEXT NOT NULL DEFAULT '',
  photo TEXT NOT NULL DEFAULT '',
  name_ru TEXT NOT NULL DEFAULT '',
  name_en TEXT NOT NULL DEFAULT '',
  qr_menu INTEGER NOT NULL DEFAULT 1,
  soldout INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  site_id INTEGER
);
CREATE TABLE IF NOT EXISTS sales (
  id TEXT PRIMARY KEY,
  no INTEGER NOT NULL DEFAULT 0,
  staff_id INTEGER,
  staff_name TEXT NOT NULL DEFAULT '',
  method TEXT NOT NULL,
  subtotal REAL NOT NULL,
  discount REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL,
  cost REAL NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ok',
  z_id INTEGER,
  created_at TEXT NOT NULL,
  received_at TEXT NOT NULL,
  offline INTEGER NOT NULL DEFAULT 0,
  kitchen INTEGER NOT NULL DEFAULT 2,
  kitchen_at TEXT,
  kitchen_st TEXT NOT NULL DEFAULT '',
  courier TEXT NOT NULL DEFAULT '',
  pushed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_sales_at ON sales(created_at);
CREATE TABLE IF NOT EXISTS sale_items (
  id INTEGER PRIMARY KEY,
  sale_id TEXT NOT NULL,
  product_id INTEGER,
  name TEXT NOT NULL,
  qty REAL NOT NULL,
  price REAL NOT NULL,
  total REAL NOT NULL,
  cost REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_items_sale ON sale_items(sale_id);
CREATE TABLE IF NOT EXISTS z (
  id INTEGER PRIMARY KEY,
  no INTEGER NOT NULL,
  opened_at TEXT,
  closed_at TEXT NOT NULL,
  closed_by TEXT NOT NULL DEFAULT '',
  cnt INTEGER NOT NULL DEFAULT 0,
  cash REAL NOT NULL DEFAULT 0,
  card REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  voids INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS attempts (
  ip TEXT NOT NULL,
  kind TEXT NOT NULL,
  ts INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS receipts (
  id INTEGER PRIMARY KEY,
  no INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  staff_name TEXT NOT NULL DEFAULT '',
  supplier TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  total REAL NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ok'
);
CREATE TABLE IF NOT EXISTS receipt_items (
  id INTEGER PRIMARY KEY,
  receipt_id INTEGER NOT NULL,
  product_id INTEGER,
  name TEXT NOT NULL,
  qty REAL NOT NULL,
  cost REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_rcpt_items ON receipt_items(receipt_id);
)SQL";

namespace {

// Step 1: day closes get `pushed`. A database made before the steps were numbered may
// have the column already, so the step looks first.
void add_z_pushed(SQLite::Database& c) {
  SQLite::Statement cols(c, "PRAGMA table_info(z)");
  while (cols.executeStep())
    if (cols.getColumn("name").getString() == "pushed") return;
  c.exec("ALTER TABLE z ADD COLUMN pushed INTEGER NOT NULL DEFAULT 0");
}

// Step 2: the sales still to be sent to the hosted edition are found without reading the
// whole history: every push cycle and the status screen's pending count look for them.
void index_unpushed_sales(SQLite::Database& c) {
  c.exec("CREATE INDEX IF NOT EXISTS idx_sales_unpushed ON sales(created_at) WHERE pushed = 0");
}

// Step 3: a sale's number is the largest one so far plus one; every upload and every pull
// that stores sales reads that largest number under the Store lock, which without an index
// reads the whole history.
void index_sale_numbers(SQLite::Database& c) { c.exec("CREATE INDEX IF NOT EXISTS idx_sales_no ON sales(no)"); }

// Step 4: the open day (the sales no close has taken yet) is found without reading the
// whole history: the day status and the day close read it under the Store lock. The
// index holds only the open sales and every column their figures need.
void index_open_sales(SQLite::Database& c) {
  c.exec("CREATE INDEX IF NOT EXISTS idx_sales_open ON sales(status, created_at, method, total) "
         "WHERE z_id IS NULL");
}

// Step 5: the number of sales still to be sent to the hosted edition, kept up to date by
// the database itself at every insert, change of `pushed` and delete. The window shows it
// every few seconds, and a shop that is not linked has every sale it ever made unsent:
// counting them each time would read its whole history under the Store lock.
void count_unsent_sales(SQLite::Database& c) {
  c.exec(R"SQL(
CREATE TABLE IF NOT EXISTS unsent_sales (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);
INSERT OR REPLACE INTO unsent_sales(id, n) SELECT 1, COUNT(*) FROM sales WHERE pushed = 0;
CREATE TRIGGER IF NOT EXISTS unsent_sales_insert AFTER INSERT ON sales WHEN NEW.pushed = 0
BEGIN UPDATE unsent_sales SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS unsent_sales_delete AFTER DELETE ON sales WHEN OLD.pushed = 0
BEGIN UPDATE unsent_sales SET n = n - 1; END;
CREATE TRIGGER IF NOT EXISTS unsent_sales_update AFTER UPDATE OF pushed ON sales
WHEN (OLD.pushed = 0) <> (NEW.pushed = 0)
BEGIN UPDATE unsent_sales SET n = n + (NEW.pushed = 0) - (OLD.pushed = 0); END;
)SQL");
}

// Step 6: every log-in counts the address's recent failed attempts; without an index the
// count reads every attempt ever recorded, and a spray of failed log-ins makes them many.
// The second index finds the oldest rows to prune, whatever order they were written in.
void index_attempts(SQLite::Database& c) {
  c.exec("CREATE INDEX IF NOT EXISTS idx_attempts ON attempts(ip, kind, ts)");
  c.exec("CREATE INDEX IF NOT EXISTS idx_attempts_ts ON attempts(ts)");
}

// Step 7: a count of the changes to the rows a report reads, kept by the database itself.
// A report reads in steps and lets the Store lock go between them; it starts again when
// the count moved meanwhile. Sales stored after it began are left out by their row id,
// so inserts of sales and lines do not move it; neither do the columns it never reads
// (the kitchen's, the day close's, `pushed`, a product's stock).
void count_report_changes(SQLite::Database& c) {
  c.exec(R"SQL(
CREATE TABLE IF NOT EXISTS report_changes (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);
INSERT OR IGNORE INTO report_changes(id, n) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS report_changes_sale_update
AFTER UPDATE OF id, no, staff_id, staff_name, method, discount, total, cost, status, created_at, courier ON sales
BEGIN UPDATE report_changes SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS report_changes_sale_delete AFTER DELETE ON sales
BEGIN UPDATE report_changes SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS report_changes_line_update
AFTER UPDATE OF id, sale_id, product_id, name, qty, price, total ON sale_items
BEGIN UPDATE report_changes SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS report_changes_line_delete AFTER DELETE ON sale_items
BEGIN UPDATE report_changes SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS report_changes_product_insert AFTER INSERT ON products
BEGIN UPDATE report_changes SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS report_changes_product_update AFTER UPDATE OF id, category ON products
BEGIN UPDATE report_changes SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS report_changes_product_delete AFTER DELETE ON products
BEGIN UPDATE report_changes SET n = n + 1; END;
)SQL");
}

// Step 8: the previous period's count and sum of a report read from an index alone: every
// column that read needs is in it (`status` too, so that the condition on it is checked in
// the index), and only the "ok" sales are in it. The report names it, so that its plan
// never changes; the window's takings of today are read from it too.
void index_ok_sales(SQLite::Database& c) {
  c.exec("CREATE INDEX IF NOT EXISTS idx_sales_ok_at ON sales(created_at, status, staff_id, total) "
         "WHERE status = 'ok'");
}

}  // namespace

const std::vector<MigrationStep> MIGRATIONS = {
    &add_z_pushed,          // 1
    &index_unpushed_sales,  // 2
    &index_sale_numbers,    // 3
    &index_open_sales,      // 4
    &count_unsent_sales,    // 5
    &index_attempts,        // 6
    &count_report_changes,  // 7
    &index_ok_sales,        // 8
};

int schema_version() { return static_cast<int>(MIGRATIONS.size()); }

void migrate(SQLite::Database& c, const std::vector<MigrationStep>& steps) {
  const int have = c.execAndGet("PRAGMA user_version").getInt();
  for (int n = have + 1; n <= static_cast<int>(steps.size()); ++n) {
    c.exec("BEGIN IMMEDIATE");
    try {
      steps[n - 1](c);
      c.exec("PRAGMA user_version = " + std::to_string(n));
      c.exec("COMMIT");
    } catch (...) {
      try {
        c.exec("ROLLBACK");
      } catch (...) {
        // The step's own failure is the one to report.
      }
      throw;
    }
  }
}

}  // namespace tovra
