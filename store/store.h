#pragma once
// The Store: the one object that owns the shop's database connection, its folders, its
// locks and every API action. Each subsystem defines its members in its own folder.
//
// Threads that reach it:
//  - the web server: API actions on its pool of request threads (through `api`), the
//    ping reply (shop name, change count) on its event loops and accepting threads;
//  - the window's main thread: set-up, the status screen's reads, printing from the window;
//  - the background jobs thread: the daily backup and the push cycle;
//  - the window's short-lived workers: linking to the hosted edition, a push on demand;
//  - the Store's own checkpoint thread (store/wal_keeper.h);
//  - the maker of the reports' book (sales/reports.cpp), with
//    StoreDeps::report_book_in_background.
//
// Locks, in the order they are taken:
//  - `push_lock_`: one push at a time, taken without waiting; never while `lock_` is held.
//  - `backup_lock_`: one backup at a time; never while `lock_` is held. A backup takes
//    `lock_` for each step of its copy and lets it go between steps.
//  - the reports' book's lock (sales/reports.cpp): a report holds it across the steps in
//    which it brings the book up to date, each taking `lock_`; while holding `lock_` it
//    is only tried, never waited for.
//  - `lock_` (re-entrant, reached through `lock()`): every use of the connection; a Cursor
//    holds it while alive, and the dispatcher holds it across an action's transaction.
//  - `print_lock_` (class-wide): one raw print job at a time; taken with `lock_` released,
//    and `lock_` is not taken while it is held.
// No lock but `push_lock_` and `print_lock_` is held while the hosted edition or a
// printer is waited for.
#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "store/constants.h"
#include "store/db.h"
#include "store/headers.h"

namespace tovra {

struct Caller;
class PasswordHasher;
class PasswordWork;
namespace cloud {
class SiteTransport;
}
namespace platform {
class Spooler;
}
namespace testing {
struct StoreInternals;
}
class WalKeeper;
struct ReportCache;

// Collaborators that touch the outside world; empty ones get the real default on use.
struct StoreDeps {
  std::shared_ptr<platform::Spooler> spooler;
  std::shared_ptr<cloud::SiteTransport> site;
  // The hosted edition's endpoint (empty: the build setting TOVRA_SITE_API) and a file
  // of CA certificates that HTTPS trusts instead of the system's (empty: the system's).
  std::string site_api{};
  std::string site_ca{};
  // Seconds the hosted edition is given to accept the connection and for each wait for data.
  double site_timeout = 20;
  // Seconds one whole exchange may take.
  double site_deadline = SITE_DEADLINE_SECONDS;
  // The password hashes (empty: PBKDF2).
  std::shared_ptr<PasswordHasher> hasher{};
  // How a report divides its reads into steps, each under the Store lock: at most about
  // this many sales (a second's sales are never split), and this many lines, per step,
  // and about 20 ms of reading.
  std::int64_t report_sales_per_step = 20000;
  std::int64_t report_lines_per_step = 60000;
  // A report of more days than this makes the book of the last 400 days' sales that
  // later reports are summed from (sales/reports.cpp), when none holds its period;
  // negative: no report makes one.
  std::int64_t report_book_for_days = 200;
  // The book is made on a thread of its own instead, at the start and whenever a report
  // finds none that holds its period; reports then never make it (the program's setting).
  bool report_book_in_background = false;
  // How long after the start it is made unless a report asks for it first. At once: its
  // steps give way to the devices' requests (the start's log-ins and boots), and the
  // owner's first report finds it made.
  std::chrono::milliseconds report_book_after_start{0};
  // How often after that the thread looks at the book: one that a change (a product's
  // category, a void not made by `sale_void`) has left unusable is made again then,
  // before a report asks.
  std::chrono::milliseconds report_book_looked_at{30000};
  // Called between two steps of a report, with the Store lock let go.
  std::function<void()> between_report_steps{};
  // Called by the book's thread once it has put a book in place, with no lock held: true
  // for a whole book, false for the first month's.
  std::function<void(bool whole)> report_book_in_place{};
  // Called by the keeper's checkpoint once the pages are copied, with the Store lock let
  // go, before it flushes the database file.
  std::function<void()> before_database_flush{};
};

// How a backup copies the database: pages per step, each step under the Store lock, and
// what it does between steps with the lock let go.
struct BackupSteps {
  // 2 MB of 4 KB pages: measured on a 150 MB shop on 2 cores, a till waited at most 10 ms
  // (256 pages: no less, and a slower copy; 1024: 15 ms; 4096: 56 ms).
  int pages = 512;
  std::function<void()> pause = &BackupSteps::short_pause;
  // Called once the copy is checked, before it replaces the dated file; none by default.
  std::function<void()> before_put_in_place{};
  // Lets a thread waiting for the lock take it before the next step.
  static void short_pause();
};

class Store {
 public:
  explicit Store(const std::string& path = "", StoreDeps deps = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // ---- Basic data operations (store/store.cpp); each takes `lock_` itself. A meta key
  // is one of store/meta_keys.h.
  Cursor q(std::string_view sql, const Args& args = {});
  Json one(std::string_view sql, const Args& args = {});
  std::string meta(const std::string& k, const std::string& def = "");
  void set_meta(const std::string& k, const Json& v);
  bool configured();
  // How many rows the connection has written since it opened (rows of triggers and of
  // transactions rolled back included); any change of the database moves it. Takes no
  // lock: the count is copied from the connection under `lock_` whenever a statement
  // ends, so it stands still while one runs and has moved before the lock is let go.
  std::int64_t total_changes() const;
  Json settings();
  void save_settings(const Json& st);

  // ---- Single stored values, typed (store/shop_values.cpp); each takes `lock_` itself.
  std::string shop_name();
  std::string owner_phone();  // digits only, as stored
  std::string site_token();   // empty while not linked to the hosted edition
  std::string last_push_time();
  std::string last_pull_time();
  std::string push_error();  // empty after a push that succeeded
  std::string last_backup_time();
  std::string chosen_printer();  // empty: the spooler's default
  void choose_printer(const std::string& name);
  std::string shown_address();  // the till address the window last showed as a QR code
  void show_address(const std::string& url);

  // ---- Dispatcher (store/dispatch.cpp, its table store/actions.cpp).
  // Admits the caller at the access level of the action's row (see
  // store/access.h), then runs the handler. The handlers `a_…` below check no access
  // themselves: only the dispatcher calls them, through the action table.
  std::pair<int, Json> api(const Json& i, const Headers& h, const std::string& ip = "");

  // ---- Log-in, boot reply and account block (store/account.cpp).
  Json boot();
  Json pub_account();
  Json staff_list();
  Json product_list();
  Json a_login(const Json& i, const Caller& who);
  // Checks the password of a log-in that would be heard, before its transaction.
  void prepare_login(const Json& i, const Caller& who, PasswordWork& work);
  Json a_boot(const Json& i, const Caller& who);
  Json a_logout(const Json& i, const Caller& who);
  Json a_signup(const Json& i, const Caller& who);
  Json a_email_save(const Json& i, const Caller& who);

  // ---- Set-up (store/setup.cpp), staff (store/staff.cpp), password and settings
  // (store/owner_settings.cpp); backups (store/backup.cpp), devices and takings
  // (store/devices.cpp).
  // First local set-up from the set-up screen: business name, owner's name, phone,
  // password, PIN. Returns {"biz": the name stored}.
  Json setup_local(const std::string& biz, const std::string& owner, const std::string& phone,
                   const std::string& pass, const std::string& pin);
  Json a_staff_save(const Json& i, const Caller& who);
  Json a_staff_delete(const Json& i, const Caller& who);
  Json a_pass_change(const Json& i, const Caller& who);
  // Checks the old password and hashes the new one, before the change's transaction.
  void prepare_pass_change(const Json& i, const Caller& who, PasswordWork& work);
  Json a_settings_save(const Json& i, const Caller& who);
  // Dated copy of the database in `backups`, keeping the newest `keep`; its full path.
  std::string backup(int keep = 14);
  std::string backup(int keep, const BackupSteps& steps);
  // The folder the backups go to: `backups` inside the data folder.
  std::string backup_dir() const;
  // Client IPs seen in the last `minutes`, ascending by text.
  std::vector<std::string> devices(double minutes = 3);
  // Today's sales that are not voided: (count, total).
  std::pair<std::int64_t, double> today_summary();

  // ---- Catalogue (catalogue/products.cpp, bulk.cpp, photos.cpp) and goods received
  // and stock (catalogue/receipts.cpp).
  Json a_product_save(const Json& i, const Caller& who);
  Json a_product_bulk(const Json& i, const Caller& who);
  Json a_product_star(const Json& i, const Caller& who);
  Json a_product_soldout(const Json& i, const Caller& who);
  Json a_product_order(const Json& i, const Caller& who);
  Json a_product_delete(const Json& i, const Caller& who);
  Json a_photo_save(const Json& i, const Caller& who);
  Json a_photo_delete(const Json& i, const Caller& who);
  Json a_receipt_save(const Json& i, const Caller& who);
  Json a_receipts(const Json& i, const Caller& who);
  Json a_receipt_void(const Json& i, const Caller& who);
  Json a_stock_set(const Json& i, const Caller& who);
  // The position of a product appended at the end of the catalogue.
  std::int64_t next_product_pos();
  // Removes photo `ph` (a text, or null) from the photo folder when it has the form of a
  // photo name; never fails.
  void remove_photo_file(const Json& ph);

  // ---- Sales, kitchen, day close, reports, QR menu.
  // -- sales upload (sales/sync.cpp), voids (sales/voids.cpp), kitchen and its printers
  // (sales/kitchen.cpp), day close (sales/day_close.cpp)
  Json a_sync(const Json& i, const Caller& who);
  Json a_sale_void(const Json& i, const Caller& who);
  Json a_kitchen(const Json& i, const Caller& who);
  Json a_kitchen_done(const Json& i, const Caller& who);
  Json a_printers_save(const Json& i, const Caller& who);
  Json a_z_status(const Json& i, const Caller& who);
  Json a_z_close(const Json& i, const Caller& who);
  // The open day's figures: "n", "cash", "card", "t" (sums not rounded), "f" (the
  // earliest sale time, null when no sale is open).
  Json open_day_figures();

  // -- reports (sales/period.cpp, sales/reports.cpp) and QR menu (sales/qr_menu.cpp)
  struct Period {
    std::string from;  // "%Y-%m-%d %H:%M:%S", midnight
    std::string to;    // exclusive, midnight
    std::string p;     // the name of the period applied
  };
  static Period report_period(const Json& i);
  Json a_report(const Json& i, const Caller& who);
  Json a_qr_poll(const Json& i, const Caller& who);
  Json a_qr_act(const Json& i, const Caller& who);
  Json a_qr_stats(const Json& i, const Caller& who);
  Json a_qr_save(const Json& i, const Caller& who);

  // ---- Printing (printing/print_jobs.cpp, the test receipt printing/test_receipt.cpp).
  // The printer list {"ok", "printers", "default", "chosen"}; never fails because of
  // the spooler. Call with no lock held.
  Json printers();
  // One raw print job of the Base64 bytes in i["data"] on i["printer"], else the chosen
  // printer, else the default one: {"ok", "printer"} or ApiError. Call with no lock held.
  Json print_raw(const Json& i);
  // The actions "printers" and "print": the dispatcher admits the caller under the lock,
  // then the spooler work above runs with no lock held.
  Json a_printers(const Json& i, const Caller& who);
  Json a_print(const Json& i, const Caller& who);
  // The test receipt as ESC/POS bytes: the title, a test line, the Azerbaijani letters,
  // the local date and time, and a closing line, drawn `width_dots` wide. Uses no Store
  // state and takes no lock.
  static std::string test_receipt(int width_dots = 576, const std::string& title = PRODUCT_TITLE);
  // The injected spooler, else the platform's own.
  platform::Spooler& spooler();

  // ---- Cloud link (cloud/link.cpp) and sync (cloud/push.cpp; the exchanges themselves:
  // cloud/cloud.h).
  // Links the shop to its account on the hosted edition: set-up (`import_data` true,
  // staff and catalogue taken over) or re-link (account data only, same phone only).
  // {"biz", "staff", "products"}.
  Json link_site(const std::string& phone, const std::string& pass, bool import_data = true);
  // One push cycle: the number of sales the hosted edition confirmed, 0 when not linked,
  // another push runs or nothing was due. ApiErrors of the exchange are recorded in
  // `push_err` and passed on.
  std::int64_t push_site(const std::string& ver = "");
  // Sales and day closes not yet confirmed by the hosted edition.
  std::int64_t pending_push();

  // ---- Folders, the lock and the collaborators, for the other rooms (inline here).
  // The data folder; the database file (`tovra.db` in it unless given); the photo
  // folder (`img` in it).
  const std::string& data_dir() const { return dir_; }
  const std::string& db_path() const { return path_; }
  const std::string& photo_dir() const { return img_dir_; }
  // The lock of every use of the connection (see the lock order above), for callers of
  // functions that must run under it (cloud::read_push, staff_member).
  StoreLock& lock() { return lock_; }
  // The collaborators and hosted-edition settings the Store was opened with.
  const StoreDeps& deps() const { return deps_; }
  // The injected password hasher, else PBKDF2.
  PasswordHasher& hasher();
  // The devices' requests being answered now (Store::api); the program's own work in the
  // background gives way to them.
  int requests_under_way() const { return requests_under_way_.load(); }
  // While a request waits for that work (a report for the book being made), it counts as
  // none under way: the work does not give way to what waits for it.
  class WaitingForBackground {
   public:
    explicit WaitingForBackground(Store& st) : st_(st) { --st_.requests_under_way_; }
    WaitingForBackground(const WaitingForBackground&) = delete;
    WaitingForBackground& operator=(const WaitingForBackground&) = delete;
    ~WaitingForBackground() { ++st_.requests_under_way_; }

   private:
    Store& st_;
  };
  // Runs `done` under the lock once the ImmediateTransaction under way has committed, or
  // at once when no transaction is open; dropped when it rolls back.
  void after_commit(std::function<void()> done);
  // The count of changes to the rows reports read, kept by the database (see the schema).
  std::int64_t report_changes();
  // A sale the owner voided, as the reports' book follows it without being made again
  // (sales/reports.cpp): its row id and time, and the count of report changes before and
  // after the void. Call once the void is committed.
  void follow_void_in_reports(std::int64_t rowid, const std::string& at, std::int64_t changes_before,
                              std::int64_t changes_after);

 private:
  // Test support reads the raw connection handle (statement traces, transaction state)
  // and sets the fields that tests arrange.
  friend struct testing::StoreInternals;
  friend class ImmediateTransaction;

  std::shared_ptr<CachedStatement> statement(std::string_view sql);
  // One passive checkpoint of the log: the pages copied under the lock, the flushes of the
  // log and the database file outside it. The keeper's thread calls it.
  void checkpoint_wal();
  // Cuts stored settings beyond MAX_SETTINGS_KEYS or MAX_SETTINGS_BYTES down to them;
  // run once, when the Store opens.
  void bound_stored_settings();

  // ---- Fields, in the order the constructor sets them.
  std::string dir_;
  std::string path_;
  std::string img_dir_;
  StoreLock lock_;
  std::mutex push_lock_;
  std::map<std::string, double> last_req_;  // client IP to its last request's time; guarded by `lock_`
  static std::mutex print_lock_;

  StoreDeps deps_;

  // The connection's change count as of the last statement that ended, for
  // `total_changes`; written under `lock_`, read without it.
  std::atomic<std::int64_t> total_changes_{0};
  // The one connection, used under `lock_`; opened after the fields above.
  SQLite::Database c;
  std::atomic<int> requests_under_way_{0};
  // What runs once the open transaction commits (Store::after_commit); guarded by `lock_`.
  std::vector<std::function<void()>> after_commit_;
  // The prepared statements of `q` by SQL text; destroyed before the connection.
  std::map<std::string, std::shared_ptr<CachedStatement>, std::less<>> cache_;
  // Checkpoints the log on its own thread; stopped before the connection closes.
  std::unique_ptr<WalKeeper> wal_keeper_;
  // One backup at a time (the background jobs and the window may both make one): a
  // backup's temporary file has a fixed name, and thinning removes stale ones. Taken
  // before `lock_`, never while holding it.
  std::mutex backup_lock_;
  // Set while a backup copies the database, checks the copy, puts it in place and thins
  // the backup set; the log's checkpoints wait.
  std::atomic<bool> backup_running_{false};
  // What reports summed over the days before today, made at the first report.
  ReportCache& report_cache();
  // The thread that makes the reports' book, with StoreDeps::report_book_in_background;
  // stopped first when the Store closes.
  void start_report_book();
  void stop_report_book();
  std::mutex report_cache_lock_;
  std::shared_ptr<ReportCache> report_cache_;
};

// Holds the Store lock and one immediate transaction; rolls back unless committed.
class ImmediateTransaction {
 public:
  explicit ImmediateTransaction(Store& st);
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ~ImmediateTransaction();
  void commit();
  // Rolls back now; a failure of the rollback reaches the caller.
  void rollback();

 private:
  Store& st_;
  std::unique_lock<StoreLock> lk_;
  bool open_ = false;
};

}  // namespace tovra
