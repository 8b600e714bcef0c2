// Numbers that overflow: no stored amount, quantity or stock ever becomes non-finite.
// An input that would make one is refused as a whole; the JSON writer never writes one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/api_error.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "tests/support/fixture.h"

namespace tovra {
namespace {

using testing::act;
using testing::ShopTest;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr const char* kTooLarge = R"({"ok": false, "error": "Məbləğ və ya say çox böyükdür"})";

class Overflow : public ShopTest {
 public:  // for the cases of the table
  using ShopTest::store;
  std::int64_t product(const std::string& name, double price, double cost = 0, double stock = 0) {
    return store()
        .q("INSERT INTO products(name, price, cost, stock, updated_at) VALUES (?, ?, ?, ?, ?)",
           {name, price, cost, stock, now()})
        .lastrowid();
  }
  void stock_keeping() { store().save_settings(Json{{"stock", true}}); }

 protected:
  // Every stored row that holds a number, as text: the writer itself refuses a
  // non-finite value, so a snapshot that can be taken holds only finite ones.
  std::string snapshot() {
    Json all = Json::object();
    for (const char* t : {"products", "sales", "sale_items", "receipts", "receipt_items", "z"})
      all[t] = store().q(std::string("SELECT * FROM ") + t + " ORDER BY 1").fetchall();
    all["settings"] = store().meta("settings");
    return json_text(all);
  }
};

struct Case {
  const char* name;
  // Writes what the call needs first (products, earlier sales or notes).
  std::function<void(Overflow&)> before;
  const char* action;
  // The request's fields; `ids` gives the product ids made by `before`.
  std::function<Json(Overflow&)> fields;
};

std::int64_t last_product(Overflow& t) {
  return t.store().one("SELECT MAX(id) FROM products").get<std::int64_t>();
}

Json sale(const std::string& id, Json items) {
  return Json{{"id", id}, {"at", "2025-03-10 09:00:00"}, {"items", std::move(items)}};
}

TEST_F(Overflow, AnInputThatWouldStoreANonFiniteNumberIsRefusedWhole) {
  const Case cases[] = {
      {"sale line total (price x quantity)",
       [](Overflow&) {},
       "sync",
       [](Overflow&) {
         return Json{{"sales", Json::array({sale("aaaaaaaaaaaaaaa1", Json::array({Json{{"pr", "1e308"}, {"q", 1}}})),
                                            sale("aaaaaaaaaaaaaaa2",
                                                 Json::array({Json{{"pr", 1e308}, {"q", 100000}}}))})}};
       }},
      {"sale subtotal (sum of finite lines)",
       [](Overflow&) {},
       "sync",
       [](Overflow&) {
         return Json{{"sales", Json::array({sale("bbbbbbbbbbbbbbb1", Json::array({Json{{"pr", 1.7e308}, {"q", 1}},
                                                                                  Json{{"pr", 1.7e308}, {"q", 1}}}))})}};
       }},
      {"sale line cost (product cost x quantity)",
       [](Overflow& t) { t.product("Qızıl", 1, kMax); },
       "sync",
       [](Overflow& t) {
         return Json{{"sales", Json::array({sale("ccccccccccccccc1",
                                                 Json::array({Json{{"p", last_product(t)}, {"pr", 1}, {"q", 2}}}))})}};
       }},
      {"void puts back more stock than a number holds",
       [](Overflow& t) {
         t.stock_keeping();
         std::int64_t pid = t.product("Un", 1, 0, kMax);
         // A sale line as the hosted edition may hand one over, beyond the till's limits.
         t.store().q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at) "
                     "VALUES ('ddddddddddddddd1', 1, 'nagd', 1, 1, ?, ?)",
                     {now(), now()});
         t.store().q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) "
                     "VALUES ('ddddddddddddddd1', ?, 'Un', ?, 0, 0)",
                     {pid, kMax});
       },
       "sale_void",
       [](Overflow&) { return Json{{"id", "ddddddddddddddd1"}}; }},
      {"goods received: stock of two lines",
       [](Overflow& t) { t.product("Su", 1); },
       "receipt_save",
       [](Overflow& t) {
         Json line{{"id", last_product(t)}, {"q", "1e308"}, {"c", 0}};
         return Json{{"items", Json::array({line, line})}};
       }},
      {"goods received: line and note total",
       [](Overflow& t) { t.product("Su", 1); },
       "receipt_save",
       [](Overflow& t) { return Json{{"items", Json::array({Json{{"id", last_product(t)}, {"q", 1e308}, {"c", 10}}})}}; }},
      {"goods received: weighted cost",
       [](Overflow& t) { t.product("Ət", 1, kMax, kMax); },
       "receipt_save",
       [](Overflow& t) { return Json{{"items", Json::array({Json{{"id", last_product(t)}, {"q", 1}, {"c", 1}}})}}; }},
      {"goods-received void takes out more stock than a number holds",
       [](Overflow& t) {
         std::int64_t pid = t.product("Şəkər", 1, 0, -kMax);
         std::int64_t rid = t.store()
                                .q("INSERT INTO receipts(no, created_at, total) VALUES (1, ?, 0)", {now()})
                                .lastrowid();
         t.store().q("INSERT INTO receipt_items(receipt_id, product_id, name, qty) VALUES (?, ?, 'Şəkər', ?)",
                     {rid, pid, kMax});
       },
       "receipt_void",
       [](Overflow& t) { return Json{{"id", t.store().one("SELECT MAX(id) FROM receipts")}}; }},
      {"day close of sales whose sum overflows",
       [](Overflow& t) {
         for (const char* id : {"eeeeeeeeeeeeeee1", "eeeeeeeeeeeeeee2"})
           t.store().q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at) "
                       "VALUES (?, 1, 'kart', ?, ?, ?, ?)",
                       {id, kMax, kMax, now(), now()});
       },
       "z_close",
       [](Overflow&) { return Json::object(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before(*this);
    const std::string stored = snapshot();
    auto [code, r] = call(act(c.action, c.fields(*this)), owner());
    EXPECT_EQ(code, 400);
    EXPECT_EQ(json_text(r), kTooLarge);
    EXPECT_EQ(snapshot(), stored) << "something of the refused call was stored";
    auto [boot_code, boot] = call(act("boot"), owner());
    EXPECT_EQ(boot_code, 200);
    EXPECT_NO_THROW(json_text(boot));
  }
}

// Inputs that are themselves too large for a number count as 0, as the number rule
// says; a large but finite one is stored as it is. Neither is refused.
TEST_F(Overflow, NonFiniteInputCountsAsZeroAndLargeFiniteInputIsKept) {
  const std::string huge_digits(400, '9');  // beyond any double
  auto [c1, r1] = call(act("product_save", Json{{"p", Json{{"name", "Kabab"}, {"price", "1e999"}, {"cost", 1e308}}}}),
                       owner());
  ASSERT_EQ(c1, 200) << json_text(r1);
  std::int64_t pid = r1["id"].get<std::int64_t>();
  EXPECT_EQ(store().one("SELECT price FROM products WHERE id = ?", {pid}), 0.0);
  EXPECT_EQ(store().one("SELECT cost FROM products WHERE id = ?", {pid}), 1e308);

  auto [c2, r2] = call(act("product_bulk", Json{{"text", "Ayran " + huge_digits + "\nÇay 1,5"}}), owner());
  ASSERT_EQ(c2, 200) << json_text(r2);
  EXPECT_EQ(r2["added"], 2);
  EXPECT_EQ(store().one("SELECT price FROM products WHERE name = 'Ayran'"), 0.0);

  auto [c3, r3] = call(act("stock_set", Json{{"id", pid}, {"stock", "-1e999"}}), owner());
  ASSERT_EQ(c3, 200) << json_text(r3);
  EXPECT_EQ(store().one("SELECT stock FROM products WHERE id = ?", {pid}), 0.0);
  auto [c4, r4] = call(act("stock_set", Json{{"id", pid}, {"stock", -1e308}}), owner());
  ASSERT_EQ(c4, 200) << json_text(r4);
  EXPECT_EQ(store().one("SELECT stock FROM products WHERE id = ?", {pid}), -1e308);

  // A sale of the largest price the till may send, once, is stored.
  auto [c5, r5] = call(act("sync", Json{{"sales", Json::array({sale("fffffffffffffff1",
                                                                Json::array({Json{{"pr", 1e308}, {"q", 1}}}))})}}),
                       device());
  ASSERT_EQ(c5, 200) << json_text(r5);
  EXPECT_EQ(json_text(r5["done"]), R"(["fffffffffffffff1"])");
  EXPECT_EQ(store().one("SELECT total FROM sales WHERE id = 'fffffffffffffff1'"), 1e308);
}

TEST_F(Overflow, ARefusedSaleTakesTheWholeUploadBackAndTheTillCanSendTheRestAgain) {
  Json good = sale("ggggggggggggggg1", Json::array({Json{{"pr", 2}, {"q", 1}}}));
  Json bad = sale("ggggggggggggggg2", Json::array({Json{{"pr", 1e308}, {"q", 10}}}));
  auto [c1, r1] = call(act("sync", Json{{"sales", Json::array({good, bad})}}), device());
  EXPECT_EQ(c1, 400);
  EXPECT_EQ(json_text(r1), kTooLarge);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM sales"), 0);
  auto [c2, r2] = call(act("sync", Json{{"sales", Json::array({good})}}), device());
  EXPECT_EQ(c2, 200);
  EXPECT_EQ(json_text(r2), R"({"ok": true, "done": ["ggggggggggggggg1"], "rejected": []})");
  EXPECT_EQ(store().one("SELECT no FROM sales WHERE id = 'ggggggggggggggg1'"), 1);
}

// Each sale is finite and stored, but no number holds their sum: the figures that sum
// them refuse with the same message as the day close, rather than fail as a server
// error, and answer again once one of the sales is voided.
TEST_F(Overflow, FiguresWhoseSumNoNumberHoldsAreRefusedAndAnswerAgainAfterAVoid) {
  for (const char* id : {"hhhhhhhhhhhhhhh1", "hhhhhhhhhhhhhhh2"}) {
    auto [code, r] = call(act("sync", Json{{"sales", Json::array({sale(id, Json::array({Json{{"pr", 1e308}, {"q", 1}}}))})}}),
                          device());
    ASSERT_EQ(code, 200) << json_text(r);
    EXPECT_EQ(json_text(r["done"]), "[\"" + std::string(id) + "\"]");
  }
  const Json reads[] = {act("z_status"), act("report", Json{{"p", "today"}}), act("z_close")};
  for (const Json& req : reads) {
    SCOPED_TRACE(json_text(req));
    auto [code, r] = call(req, owner());
    EXPECT_EQ(code, 400);
    EXPECT_EQ(json_text(r), kTooLarge);
  }
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM z"), 0);

  ok(act("sale_void", Json{{"id", "hhhhhhhhhhhhhhh2"}}), owner());
  Json status = ok(act("z_status"), owner());
  EXPECT_EQ(json_text(status["open"]), R"({"n": 1, "cash": 1e+308, "card": 0, "t": 1e+308, "from": "2025-03-10 09:00:00"})");
  Json report = ok(act("report", Json{{"p", "today"}}), owner());
  EXPECT_EQ(json_text(report["tot"]["total"]), "1e+308");
  EXPECT_EQ(json_text(report["tot"]["voids"]), R"({"n": 1, "t": 1e+308})");
  Json z = ok(act("z_close"), owner());
  EXPECT_EQ(json_text(z["z"]["t"]), "1e+308");

  // Both voided: nothing is open, and the report's sum of the voids is the one too large.
  ok(act("sale_void", Json{{"id", "hhhhhhhhhhhhhhh1"}}), owner());
  EXPECT_EQ(json_text(ok(act("z_status"), owner())["open"]["n"]), "0");
  auto [code, r] = call(act("report", Json{{"p", "today"}}), owner());
  EXPECT_EQ(code, 400);
  EXPECT_EQ(json_text(r), kTooLarge);
}

TEST(FiniteAmount, PassesFiniteNumbersAndRefusesOthers) {
  EXPECT_EQ(finite_amount(-kMax), -kMax);
  EXPECT_EQ(finite_amount(0.0), 0.0);
  for (double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    try {
      finite_amount(x);
      ADD_FAILURE() << x << " passed";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, 400);
      EXPECT_STREQ(e.what(), "Məbləğ və ya say çox böyükdür");
    }
  }
}

}  // namespace
}  // namespace tovra
