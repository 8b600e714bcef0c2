// Measures one push cycle against the loopback fake of the hosted edition: 300 unsent
// sales of 5 lines, 50 day closes and the full list of 1,000 products go out; the reply
// maps every product, confirms every sale and day close and brings 200 pulled sales of
// 5 lines.
//  - the cycle's own work (everything but the exchange: curl and the fake) against the
//    raw prepared reads and writes of the same rows (target: at most 3x);
//  - the time the Store lock is held (the reads and the reply's transaction) against the
//    raw writes alone (target: at most 2x), so sales keep flowing during a push.
// Usage: bench_push [RUNS [HISTORY]]   (at least 3 runs; min / median / max are printed;
// HISTORY sales already sent, with 3 lines each, lie in the database besides)
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "cloud/cloud.h"
#include "common/clock.h"
#include "store/meta_keys.h"
#include "store/store.h"
#include "tests/seed/seed.h"
#include "tests/support/fake_site.h"

using namespace tovra;
using tovra::bench::Figures;
using tovra::bench::ms_since;
using tovra::bench::sale_id;
using tovra::bench::Steady;
namespace fs = std::filesystem;

namespace {

// Seeds one database file, then in each run copies it three times and measures three ways of doing
// the same work. The first copy goes through `Store::push_site`, with the exchange timed apart and
// subtracted. The second calls the cycle's steps one by one, to time just the stretches under the
// lock. The third runs plain SQL through `raw_cycle`. These sizes shape both the seeded rows and
// the canned reply, and the two must name the same ids, or the cycle would not confirm everything.
constexpr int SALES = 300, LINES = 5, Z = 50, PRODUCTS = 1000, PULLED = 200;

// The shop before the cycle, written once and copied for every run.
void seed_shop(Store& st, int history) {
  // One transaction for all the rows, so SQLite does not commit each insert on its own.
  ImmediateTransaction tx(st);
  for (int k = 0; k < history; ++k) {
    std::string id = sale_id("old00", k);
    // Stored as already pushed, so the reads of unsent sales pass over them; they only make the
    // tables and indexes larger.
    st.q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at, pushed, z_id) "
         "VALUES (?,?,'nagd',10,10,?,?,1,1)",
         {id, k + 1, "2024-01-01 08:00:00", "2024-01-01 08:00:00"});
    for (int l = 0; l < 3; ++l)
      st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?,?,'Mal',1,2.5,2.5)",
           {id, 1 + (k + l) % PRODUCTS});
  }
  st.set_meta(meta_key::SITE_TOKEN, "bench-token");
  for (int p = 1; p <= PRODUCTS; ++p)
    st.q("INSERT INTO products(id, name, price, cost, category, pos, updated_at) VALUES (?,?,?,?,?,?,?)",
         {p, "Məhsul " + std::to_string(p), 2.5 + p % 7, 1.25, "Kat " + std::to_string(p % 12), p, "2025-03-01 10:00:00"});
  for (int k = 0; k < SALES; ++k) {
    std::string id = sale_id("sale0", k);
    st.q("INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, created_at, "
         "received_at, courier) VALUES (?,?,1,'Aysel',?,30,0.5,29.5,10,?,?,'')",
         {id, k + 1, k % 3 ? "nagd" : "kart", "2025-03-10 08:00:00", "2025-03-10 08:00:01"});
    // Lines walk through the product list: sale 0 takes products 1 to 5, sale 1 takes 6 to 10, and
    // sale 200 starts again at 1.
    for (int l = 0; l < LINES; ++l)
      st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) VALUES (?,?,?,?,?,?,?)",
           {id, 1 + (k * LINES + l) % PRODUCTS, "Mal " + std::to_string(l), 1 + l % 3, 2.5, 2.5 * (1 + l % 3), 1.25});
  }
  // The `pushed` column is not given, so these closes count as unsent by the table's default.
  for (int z = 1; z <= Z; ++z)
    st.q("INSERT INTO z(id, no, opened_at, closed_at, closed_by, cnt, cash, card, total, voids) "
         "VALUES (?,?,'2025-03-01 08:00:00','2025-03-01 23:00:00','Elvin',40,300.5,120,420.5,2)",
         {z, z});
  tx.commit();
}

// Builds the answer to exactly what `seed_shop` wrote: product p gets site id 7000 + p, `done`
// repeats the ids of the unsent sales, and `z` lists the day closes as strings. The pulled sales
// use another id prefix, so they come in as new ones.
Json reply() {
  Json map = Json::object(), done = Json::array(), z = Json::array(), pull = Json::array();
  for (int p = 1; p <= PRODUCTS; ++p) map[std::to_string(p)] = 7000 + p;
  for (int k = 0; k < SALES; ++k) done.push_back(sale_id("sale0", k));
  for (int k = 1; k <= Z; ++k) z.push_back(std::to_string(k));
  for (int k = 0; k < PULLED; ++k) {
    Json items = Json::array();
    // Pulled lines name products by site id, from 7001 up to 7204 (k = 199, l = 4), all of them
    // present in `map`. Five lines of 3.5 give the 17.5 that the sale carries as its total.
    for (int l = 0; l < LINES; ++l)
      items.push_back(Json{{"p", 7001 + (k + l) % PRODUCTS}, {"n", "Sayt malı"}, {"q", 1}, {"pr", 3.5}, {"t", 3.5}, {"c", 1}});
    pull.push_back(Json{{"id", sale_id("site0", k)}, {"st", "ok"}, {"at", "2025-03-10 08:30:00"}, {"s", 1}, {"sn", "Aysel"},
                        {"m", "kart"}, {"sub", 17.5}, {"d", 0}, {"t", 17.5}, {"c", 5}, {"items", items}});
  }
  return Json{{"ok", true}, {"map", map}, {"done", done}, {"z", z}, {"pull", pull}};
}

// The curl transport, timed: what the exchange itself takes.
class TimedTransport : public cloud::SiteTransport {
 public:
  cloud::SiteResponse post(const cloud::SiteRequest& req) override {
    auto t0 = Steady::now();
    cloud::SiteResponse r = inner->post(req);
    // Overwritten by each post, so it holds the latest exchange only; `main` makes a new transport
    // for each cycle.
    ms = ms_since(t0);
    return r;
  }
  std::shared_ptr<cloud::SiteTransport> inner = cloud::make_curl_transport();
  double ms = 0;
};

struct Raw {
  double reads = 0, writes = 0;
};

// The same rows read and written with prepared statements, no JSON and no rules, on a
// second connection beside the Store's.
Raw raw_cycle(SQLite::Database& db, int history) {
  Raw r;
  auto t0 = Steady::now();
  {
    SQLite::Statement products(db, "SELECT id, site_id, name, price, cost, category, barcode, unit, quick, pos, active "
                                     "FROM products WHERE active = 1 OR site_id IS NOT NULL ORDER BY pos, id");
    // Collects the column values so that reading them has a use; the test at the end of the block
    // prints nothing, as no seeded value is negative.
    double sink = 0;
    while (products.executeStep()) sink += products.getColumn(3).getDouble() + products.getColumn(2).getString().size();
    // The limit equals SALES, so one batch takes every unsent sale; the limit on day closes below
    // likewise equals Z.
    SQLite::Statement sales(db, "SELECT id, created_at, method, staff_name, subtotal, discount, total, cost, status, "
                                  "courier FROM sales WHERE pushed = 0 ORDER BY created_at LIMIT 300");
    std::vector<std::string> ids;
    while (sales.executeStep()) ids.push_back(sales.getColumn(0).getString());
    SQLite::Statement lines(db, "SELECT sale_id, product_id, name, qty, price, total, cost FROM sale_items WHERE sale_id = ?");
    for (const std::string& id : ids) {
      lines.bind(1, id);
      while (lines.executeStep()) sink += lines.getColumn(3).getDouble();
      // SQLite refuses to bind a new value to a statement that has been stepped and not reset, so
      // each reuse of a prepared statement here ends with a reset.
      lines.reset();
    }
    SQLite::Statement z(db, "SELECT * FROM z WHERE pushed = 0 ORDER BY id LIMIT 50");
    while (z.executeStep()) sink += z.getColumn(0).getInt64();
    if (sink < 0) std::puts("");
  }
  r.reads = ms_since(t0);
  t0 = Steady::now();
  {
    // All writes share one transaction and so pay for one commit. Leaving the block without
    // `commit` would roll them back.
    SQLite::Transaction tx(db);
    SQLite::Statement site(db, "UPDATE products SET site_id = ? WHERE id = ?");
    for (int p = 1; p <= PRODUCTS; ++p) {
      site.bind(1, 7000 + p);
      site.bind(2, p);
      site.exec();
      site.reset();
    }
    SQLite::Statement pushed(db, "UPDATE sales SET pushed = 1 WHERE id = ? AND status = 'ok'");
    for (int k = 0; k < SALES; ++k) {
      pushed.bind(1, sale_id("sale0", k));
      pushed.exec();
      pushed.reset();
    }
    SQLite::Statement z(db, "UPDATE z SET pushed = 1 WHERE id = ?");
    for (int k = 1; k <= Z; ++k) {
      z.bind(1, k);
      z.exec();
      z.reset();
    }
    SQLite::Statement sale(db, "INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, "
                                 "status, created_at, received_at, offline, kitchen, courier, pushed) "
                                 "VALUES (?,?,1,'Aysel','kart',17.5,0,17.5,5,'ok','2025-03-10 08:30:00',?,2,2,'',1)");
    SQLite::Statement line(db, "INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) "
                                 "VALUES (?,?,'Sayt malı',1,3.5,3.5,1)");
    // Only the cost of the lookup matters; its answer is not used and the insert follows either
    // way.
    SQLite::Statement exists(db, "SELECT 1 FROM sales WHERE id = ?");
    for (int k = 0; k < PULLED; ++k) {
      std::string id = sale_id("site0", k);
      exists.bind(1, id);
      exists.executeStep();
      exists.reset();
      sale.bind(1, id);
      // Numbers go on after the seeded sales: with no history the first pulled sale gets 301 and
      // the last 500.
      sale.bind(2, history + SALES + 1 + k);
      sale.bind(3, "2025-03-10 09:03:07");
      sale.exec();
      sale.reset();
      for (int l = 0; l < LINES; ++l) {
        line.bind(1, id);
        // The local product behind site id 7001 + (k + l) % PRODUCTS in `reply`, so both ways
        // store lines for the same products.
        line.bind(2, 1 + (k + l) % PRODUCTS);
        line.exec();
        line.reset();
      }
    }
    // An upsert, so it works whether or not the Store has already written the key.
    SQLite::Statement meta(db, "INSERT INTO meta(k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
    for (const char* k : {"prod_hash", "pull_ack", "last_push", "push_ping", "push_err", "last_pull", "pulled_total"}) {
      meta.bind(1, k);
      meta.bind(2, "value");
      meta.exec();
      meta.reset();
    }
    // Committed before the clock is read, so the cost of making the writes durable counts as part
    // of them.
    tx.commit();
  }
  r.writes = ms_since(t0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 here, which gives 3 runs, and no history on the next
  // line.
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  int history = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  // Set before any Store exists, so local times do not depend on the machine's zone.
  setenv("TZ", "UTC", 1);
  // The process id keeps two benchmarks running at once out of each other's files.
  fs::path base = fs::temp_directory_path() / ("tovra-bench-push-" + std::to_string(getpid()));
  fs::create_directories(base);
  fs::path seed_db = base / "seed.db";
  setenv("QX_TOVRA_DIR", (base / "seed").c_str(), 1);
  {
    // The block closes the Store before the file is copied. `fresh` copies the .db file alone, so
    // no rows may still be waiting in a journal beside it.
    Store st(seed_db.string());
    seed_shop(st, history);
  }
  tovra::testing::FakeSite site;
  const Json answer = reply();
  // Built once, outside the timed stretches, and queued again for each run.
  const tovra::testing::SiteReply canned = tovra::testing::SiteReply::json(answer);

  Figures cycle, exchange, own, raw, raw_writes, lock_held, lock_reads;
  for (int run = 0; run < runs; ++run) {
    // Every measurement marks rows as pushed, so each needs its own untouched copy, named for
    // example cycle0.db or raw2.db.
    auto fresh = [&](const char* name) {
      fs::path db = base / (std::string(name) + std::to_string(run) + ".db");
      fs::copy_file(seed_db, db, fs::copy_options::overwrite_existing);
      return db.string();
    };
    {  // the whole cycle through Store::push_site
      auto timed = std::make_shared<TimedTransport>();
      StoreDeps deps = site.deps();
      // Replaces only the transport; the other dependencies stay as the fake site gave them.
      deps.site = timed;
      Store st(fresh("cycle"), deps);
      site.queue("pc_push", canned);
      // The copy, the opening of the Store and the queued reply are all done by now, so none of
      // them counts.
      auto t0 = Steady::now();
      std::int64_t n = st.push_site("bench");
      double total = ms_since(t0);
      // A cycle that left something unsent did less work, and its times would not compare with the
      // raw ones.
      if (n != SALES || st.pending_push() != 0) {
        std::fprintf(stderr, "the cycle did not confirm everything: %lld, %lld pending\n", static_cast<long long>(n),
                     static_cast<long long>(st.pending_push()));
        return 1;
      }
      cycle.add(total);
      exchange.add(timed->ms);
      own.add(total - timed->ms);
    }
    {  // the two stretches under the Store lock, as the cycle runs them
      Store st(fresh("lock"));
      auto t0 = Steady::now();
      // Declared outside the guarded block because the payload and the reply's checks need it
      // after the lock is released.
      cloud::PushRead sent;
      {
        std::lock_guard g(st.lock());
        sent = cloud::read_push(st);
      }
      double held = ms_since(t0);
      lock_reads.add(held);
      sent.token = "bench-token";  // as the cycle sends it
      // No clock counts this call or the check below: `held` is already taken, and `t0` is set
      // anew before the reply is stored.
      cloud::build_payload(sent, "bench");
      Json parsed = answer;  // parsed outside the lock in the cycle too
      // The reply's transaction holds the lock; its checks and the hash come before it.
      cloud::ReplyPlan plan = cloud::check_reply(sent, parsed);
      t0 = Steady::now();
      cloud::store_reply(st, sent, plan);
      // The sum of both stretches: reads of 4 ms and a reply stored in 6 ms would give 10 ms held,
      // of which `lock_reads` has the 4.
      lock_held.add(held + ms_since(t0));
    }
    {
      Store st(fresh("raw"));
      // The Store stays open but idle while the raw statements run on this connection.
      SQLite::Database db = seed::second_connection(st);
      Raw r = raw_cycle(db, history);
      raw.add(r.reads + r.writes);
      raw_writes.add(r.writes);
    }
  }
  std::printf("push cycle: %d sales x %d lines, %d Z, %d products (full), reply with %d pulled sales x %d lines; "
              "%d sales of history; %d runs\n",
              SALES, LINES, Z, PRODUCTS, PULLED, LINES, history, runs);
  std::printf("%-34s %8s %8s %8s   (ms)\n", "", "min", "median", "max");
  std::printf("%-34s %s\n", "whole cycle", cycle.text().c_str());
  std::printf("%-34s %s\n", "  exchange (curl + fake)", exchange.text().c_str());
  std::printf("%-34s %s\n", "  cycle's own work", own.text().c_str());
  std::printf("%-34s %s\n", "raw reads + writes", raw.text().c_str());
  std::printf("%-34s %s\n", "Store lock held", lock_held.text().c_str());
  std::printf("%-34s %s\n", "  of which the reads", lock_reads.text().c_str());
  std::printf("%-34s %s\n", "raw writes", raw_writes.text().c_str());
  // The middle index: 2 of 0 to 4 for five runs. With an even count it is the upper of the two
  // middle ones, such as 2 of 0 to 3.
  std::printf("own work / raw (median): %.2fx (target <= 3x)\n", own.at(runs / 2) / raw.at(runs / 2));
  std::printf("lock held / raw writes (median): %.2fx (target <= 2x)\n", lock_held.at(runs / 2) / raw_writes.at(runs / 2));
  fs::remove_all(base);
  return 0;
}
