// Goods-received notes and stock counts through the API.
#include <gtest/gtest.h>

#include "common/api_error.h"
#include "common/json_text.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace tovra::testing {
namespace {

// Exercises saving, listing and voiding goods-received notes, and setting a stock count, by
// posting API requests and reading back both the reply and the stored rows. Tests put products in
// first, post through receive(), ok(), call() or refusal(), then check columns with column() or
// SQL. Product ids are written as literals in the request texts, so the order of the add_product
// calls decides which product a request means. Where a clock time matters it is fixed with
// set_time before the request that should carry it.
class GoodsReceived : public CatalogueTest {
 protected:
  // Saves a note with these lines ({"id", "q", "c"} objects as JSON text).
  Json receive(const std::string& items_json, const std::string& extra = "") {
    // items_json is pasted in unquoted, so it has to be a complete JSON array. extra lands after
    // it inside the same object and must therefore begin with a comma, as in `, "supplier":
    // "Azər"`.
    return ok(R"({"a": "receipt_save", "items": )" + items_json + extra + "}");
  }
  std::string refusal(const std::string& request) {
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot stand in a function that
    // returns a value. A reply without an error text gives "", which then fails the caller's
    // comparison.
    auto [status, reply] = call(request, owner());
    EXPECT_EQ(status, 400) << reply.dump();
    return reply.value("error", "");
  }
  // Counts notes of either status, so a voided note still counts.
  std::int64_t notes() { return store().one("SELECT COUNT(*) FROM receipts").get<std::int64_t>(); }
  // Returns the keys in the order the reply holds them, so comparing with a vector checks their
  // order as well as their names.
  static std::vector<std::string> keys(const Json& o) {
    std::vector<std::string> out;
    for (auto& el : o.items()) out.push_back(el.key());
    return out;
  }
  static constexpr const char* kNothing = "Qəbul ediləcək mal yoxdur — mal seçin və sayını yazın";
};

TEST_F(GoodsReceived, EveryActionIsForTheOwnerOnly) {
  add_product("Un", 1, 1, 5);
  const char* requests[] = {
      R"({"a": "receipt_save", "items": [{"id": 1, "q": 1, "c": 1}]})",
      R"({"a": "receipts"})",
      R"({"a": "receipt_void", "id": 1})",
      R"({"a": "stock_set", "id": 1, "stock": 9})",
  };
  // Each request is tried with three kinds of caller. A device without a staff member gets 403
  // with repin, a cashier gets 403 with the owner-only text, and a token of 48 letters gets 401
  // with relogin although staff and PIN headers come with it.
  for (const char* req : requests) {
    SCOPED_TRACE(req);
    auto [s1, r1] = call(req, device());
    EXPECT_EQ(s1, 403);
    EXPECT_EQ(r1["repin"], true);
    auto [s2, r2] = call(req, cashier());
    EXPECT_EQ(s2, 403);
    EXPECT_EQ(json_text(r2), R"({"ok": false, "error": "Bu bölmə yalnız sahib üçündür"})");
    auto [s3, r3] = call(req, Headers{{"x-token", std::string(48, 'a')}, {"x-staff", "1"}, {"x-pin", "1111"}});
    EXPECT_EQ(s3, 401);
    EXPECT_EQ(json_text(r3), R"({"ok": false, "error": "Giriş müddəti bitib — yenidən daxil olun", "relogin": true})");
  }
  // After the refused calls no note exists and the stock is still 5, neither 6 from the save nor 9
  // from the count.
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(column(1, "stock"), 5.0);
}

TEST_F(GoodsReceived, SavingANoteRepliesWithTheBootReplyAndItsSummary) {
  add_product("Un", 1, 1, 10, 2);
  set_time("2025-03-12 07:45:00");
  // Quantity and cost arrive as text, the cost with a decimal comma. In the stored note the
  // supplier loses its outer blanks and has inner runs cut to one, and the line break in the note
  // becomes a blank.
  Json r = receive(R"([{"id": 1, "q": "10", "c": "3,00"}])",
                   R"(, "supplier": "  Bakı   Un  MMC ", "note": "Səhər\ngətirildi")");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"ok", "acc", "staff", "products", "now", "receipt"}));
  EXPECT_EQ(json_text(r["receipt"]), R"({"id": 1, "no": 1, "total": 30.0})");
  EXPECT_EQ(r["now"], "2025-03-12 07:45:00");
  EXPECT_EQ(r["products"][0]["stock"], 20.0);
  // The new cost is the weighted average: (10 x 2 + 10 x 3) / 20 = 2.5.
  EXPECT_EQ(r["products"][0]["cost"], 2.5);
  auto note = store().q("SELECT * FROM receipts WHERE id = 1").fetchone();
  // Compared as text, so column order and number type count too: the total must be 30.0, not 30.
  EXPECT_EQ(json_text(*note),
            R"({"id": 1, "no": 1, "created_at": "2025-03-12 07:45:00", "staff_name": "Aysel", )"
            R"("supplier": "Bakı Un MMC", "note": "Səhər gətirildi", "total": 30.0, "status": "ok"})");
  auto line = store().q("SELECT * FROM receipt_items").fetchone();
  EXPECT_EQ(json_text(*line),
            R"({"id": 1, "receipt_id": 1, "product_id": 1, "name": "Un", "qty": 10.0, "cost": 3.0, "total": 30.0})");
  EXPECT_EQ(column(1, "updated_at"), "2025-03-12 07:45:00");
}

TEST_F(GoodsReceived, NumbersRunOverAllNotesVoidedOnesIncluded) {
  add_product("Un");
  for (int k = 1; k <= 5; ++k)
    EXPECT_EQ(receive(R"([{"id": 1, "q": 1, "c": 1}])")["receipt"]["no"], k);
  // Note 5 has the highest number. If voided notes were left out of the numbering, the next one
  // would be 5 again instead of 6.
  ok(R"({"a": "receipt_void", "id": 5})");
  EXPECT_EQ(receive(R"([{"id": 1, "q": 1}])")["receipt"]["no"], 6);
}

TEST_F(GoodsReceived, NoteWithoutUsableLinesIsRefusedAndUsesUpNoNumber) {
  add_product("Un");
  // Gets id 2, which the request list pairs with the unknown id 99 to show that a retired product
  // is no more usable than a missing one.
  std::int64_t retired = add_product("Köhnə");
  store().q("UPDATE products SET active = 0 WHERE id = ?", {retired});
  // Some entries fail on a fine point: 0.0004 becomes 0 at three decimals, and the text "1.0" is
  // no id although product 1 exists. Several unusable lines in one request still give the single
  // message for an empty note.
  const char* requests[] = {
      R"({"a": "receipt_save"})",
      R"({"a": "receipt_save", "items": []})",
      R"({"a": "receipt_save", "items": {"id": 1, "q": 1}})",
      R"({"a": "receipt_save", "items": "1"})",
      R"({"a": "receipt_save", "items": [{"id": 99, "q": 1, "c": 1}, {"id": 2, "q": 1, "c": 1}]})",
      R"({"a": "receipt_save", "items": [{"id": 1, "q": 0, "c": 1}, {"id": 1, "q": -2, "c": 1}, {"id": 1}]})",
      R"({"a": "receipt_save", "items": [{"id": 1, "q": 0.0004}, {"id": 1, "q": "abc"}]})",
      R"({"a": "receipt_save", "items": [{"id": "abc", "q": 1}, {"id": "1.0", "q": 1}, {"id": 0, "q": 1},
          {"id": -1, "q": 1}, {"id": null, "q": 1}, {"id": [1], "q": 1}, {"q": 1}]})",
  };
  for (const char* req : requests) EXPECT_EQ(refusal(req), kNothing) << req;
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(column(1, "stock"), 0.0);
  // A refused save must not switch stock keeping on, which a successful one does.
  EXPECT_EQ(store().settings()["stock"], false);
  // The first note that is accepted gets number 1, so the eight refused requests before it used up
  // none.
  EXPECT_EQ(receive(R"([{"id": 1, "q": 1}])")["receipt"]["no"], 1);
}

TEST_F(GoodsReceived, OnlyTheFirst300EntriesAreLookedAt) {
  // One transaction around the 301 inserts avoids a separate commit for each product.
  store().q("BEGIN");
  for (int k = 0; k < 301; ++k) add_product("Mal " + std::to_string(k));
  store().q("COMMIT");
  Json items = Json::array();
  // Entry k names product k at quantity 1 and cost 1, so the total of 300 and the untouched stock
  // of product 301 show exactly where reading stops.
  for (int k = 1; k <= 301; ++k) items.push_back({{"id", k}, {"q", 1}, {"c", 1}});
  auto [status, reply] = call({{"a", "receipt_save"}, {"items", items}}, owner());
  ASSERT_EQ(status, 200);
  EXPECT_EQ(reply["receipt"]["total"], 300.0);
  EXPECT_EQ(column(300, "stock"), 1.0);
  EXPECT_EQ(column(301, "stock"), 0.0);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM receipt_items"), 300);

  // 300 unusable entries hide the usable ones after them.
  Json hidden = Json::array();
  for (int k = 0; k < 300; ++k) hidden.push_back({{"id", 1}, {"q", 0}});
  hidden.push_back({{"id", 1}, {"q", 1}});
  auto [s2, r2] = call({{"a", "receipt_save"}, {"items", hidden}}, owner());
  EXPECT_EQ(s2, 400);
  EXPECT_EQ(r2["error"], kNothing);
}

TEST_F(GoodsReceived, WeightedAverageCostCases) {
  struct Case {
    const char* what;
    double stock, cost;  // before
    const char* line;    // "q" and "c" of the one line
    double new_stock, new_cost;
  };
  // Negative stock is left out of the average but not out of the sum: -3 + 10 = 7 at the paid
  // 3.00. The rounding case is (3 x 1.23 + 1 x 1.25) / 4 = 1.235, stored as 1.24. In the last case
  // "0,0015" becomes 0.002, which makes the stock 1.002.
  const Case cases[] = {
      {"stock on hand", 10, 2.00, R"("q": 10, "c": 3)", 20, 2.50},
      {"negative stock counts as none", -3, 2.00, R"("q": 10, "c": 3)", 7, 3.00},
      {"rounded to 4 decimals, then to 2", 3, 1.23, R"("q": 1, "c": 1.25)", 4, 1.24},
      {"no stock: the price paid", 0, 5.55, R"("q": 2, "c": "1,10")", 2, 1.10},
      {"nothing paid: the stored cost, rounded", 4, 1.237, R"("q": 2, "c": 0)", 6, 1.24},
      {"cost missing", 4, 1.5, R"("q": 2.5)", 6.5, 1.5},
      {"negative cost counts as 0", 4, 1.5, R"("q": 1, "c": -9)", 5, 1.5},
      {"quantity to 3 decimals", 1, 1, R"("q": "0,0015", "c": 1)", 1.002, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new product for each case keeps the stock and cost left by one case out of the next.
    std::int64_t id = add_product(c.what, 9, 1, c.stock, c.cost);
    receive(R"([{"id": )" + std::to_string(id) + ", " + c.line + "}]");
    // The stock is a sum of fractions and gets a small floating-point tolerance. The cost is a
    // rounded value and has to match exactly.
    EXPECT_DOUBLE_EQ(column(id, "stock").get<double>(), c.new_stock);
    EXPECT_EQ(column(id, "cost").get<double>(), c.new_cost);
  }
}

TEST_F(GoodsReceived, LineAtNoCostStoresZeroCostAndTotal) {
  add_product("Su", 1, 1, 4, 0.8);
  Json r = receive(R"([{"id": 1, "q": 6}])");
  EXPECT_EQ(r["receipt"]["total"], 0.0);
  // The line records what was paid, which is 0, and not the product's own cost of 0.80.
  auto line = store().q("SELECT qty, cost, total FROM receipt_items").fetchone();
  EXPECT_EQ(json_text(*line), R"({"qty": 6.0, "cost": 0.0, "total": 0.0})");
}

TEST_F(GoodsReceived, SeveralLinesOfOneProductAddUpAndTheLastCostStands) {
  add_product("Un", 1, 1, 10, 1.00);
  // Averaging line after line would give 1.50 and then 2.25, so the expected 2.33 tells the two
  // ways of reckoning apart.
  Json r = receive(R"([{"id": 1, "q": 10, "c": 2}, {"id": 1, "q": 20, "c": 3}])");
  EXPECT_EQ(column(1, "stock"), 40.0);
  // Both costs are worked out from stock 10 at 1.00: (10 x 1 + 20 x 3) / 30 = 2.3333.
  EXPECT_EQ(column(1, "cost"), 2.33);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM receipt_items"), 2);
  EXPECT_EQ(r["receipt"]["total"], 80.0);
}

TEST_F(GoodsReceived, TotalIsRoundedOnceOverTheLines) {
  add_product("Çay");
  // Each line comes to 1.5 x 0.33 = 0.495 and is stored as 0.49. Adding the stored lines would
  // give 0.98, so the 0.99 shows that the total is summed from unrounded amounts.
  Json r = receive(R"([{"id": 1, "q": 1.5, "c": 0.33}, {"id": 1, "q": 1.5, "c": 0.33}])");
  EXPECT_EQ(r["receipt"]["total"], 0.99);
  auto rows = store().q("SELECT total FROM receipt_items ORDER BY id").fetchall();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["total"], 0.49);
  EXPECT_EQ(rows[1]["total"], 0.49);
}

TEST_F(GoodsReceived, LineIdReadings) {
  for (int k = 0; k < 7; ++k) add_product("Mal " + std::to_string(k + 1));
  // The number 7.9 is cut to 7, " 3 " is read without its blanks and true counts as 1. The texts
  // "7.0" and "yeddi" are passed over, so product 7 gets 1 and not 6, and three lines are stored
  // out of five.
  receive(R"([{"id": 7.9, "q": 1}, {"id": "7.0", "q": 5}, {"id": "yeddi", "q": 5}, {"id": " 3 ", "q": 2},
             {"id": true, "q": 4}])");
  EXPECT_EQ(column(7, "stock"), 1.0);
  EXPECT_EQ(column(3, "stock"), 2.0);
  EXPECT_EQ(column(1, "stock"), 4.0);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM receipt_items"), 3);
}

TEST_F(GoodsReceived, ReceivingClearsSoldOutAndKeepsTheNameOfTheDay) {
  add_product("Ayran");
  store().q("UPDATE products SET soldout = 1");
  receive(R"([{"id": 1, "q": 3}])");
  EXPECT_EQ(column(1, "soldout"), 0);
  // The rename comes after the note was saved. The list still shows "Ayran" because the line keeps
  // its own copy of the name.
  ok(R"({"a": "product_save", "p": {"id": 1, "name": "Ayran 0,5"}})");
  Json list = ok(R"({"a": "receipts"})")["list"];
  EXPECT_EQ(list[0]["items"][0]["n"], "Ayran");
}

TEST_F(GoodsReceived, SavingTurnsStockKeepingOnAndKeepsOtherSettings) {
  // Settings are saved whole, so the test reads them, changes two keys and writes them back before
  // the note is saved.
  Json st = store().settings();
  st["footer"] = "Sağ olun!";
  st["cats"] = Json::array({"İçki"});
  store().save_settings(st);
  add_product("Un");
  Json r = receive(R"([{"id": 1, "q": 1}])");
  EXPECT_EQ(r["acc"]["settings"]["stock"], true);
  Json now_st = store().settings();
  EXPECT_EQ(now_st["stock"], true);
  EXPECT_EQ(now_st["footer"], "Sağ olun!");
  EXPECT_EQ(now_st["cats"], Json::array({"İçki"}));
}

TEST_F(GoodsReceived, EntryThatIsNotAnObjectIsAnUnexpectedFailureAndNothingStays) {
  add_product("Un", 1, 1, 2);
  // The bad entry follows a valid one, so the check on stock and notes shows that the valid line
  // is not kept either.
  Json req = Json::parse(R"({"a": "receipt_save", "items": [{"id": 1, "q": 5, "c": 1}, 7]})");
  // A refusal as ApiError would be the wrong outcome here, so it has its own handler ahead of the
  // general one. The general handler then checks the kind of failure by its type name.
  try {
    call(req, owner());
    ADD_FAILURE() << "no failure";
  } catch (const ApiError&) {
    ADD_FAILURE() << "a refusal instead of an unexpected failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(failure_type_name(e), "TypeError");
  }
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(column(1, "stock"), 2.0);
  EXPECT_EQ(store().settings()["stock"], false);
  // An entry beyond the first 300 is never looked at.
  Json items = Json::array();
  for (int k = 0; k < 300; ++k) items.push_back({{"id", 1}, {"q", 1}});
  items.push_back("not an object");
  auto [status, reply] = call({{"a", "receipt_save"}, {"items", items}}, owner());
  EXPECT_EQ(status, 200) << reply.dump();
}

// ---- listing

TEST_F(GoodsReceived, ListWithoutNotes) {
  EXPECT_EQ(json_text(ok(R"({"a": "receipts"})")), R"({"ok": true, "list": []})");
}

TEST_F(GoodsReceived, ListShowsNotesNewestFirstWithTheirLines) {
  add_product("Un", 1, 1);
  add_product("Şəkər", 1, 2);
  receive(R"([{"id": 1, "q": 2, "c": 1.5}, {"id": 2, "q": 1, "c": 0.7}])", R"(, "supplier": "Azər")");
  // The first note keeps the fixture's starting time and only the second gets this one, which puts
  // a different created_at on each.
  set_time("2025-03-11 08:00:00");
  receive(R"([{"id": 2, "q": 3, "c": 0.8}])");
  // A voided note stays in the list with its lines and its total of 2 x 1.5 + 1 x 0.7 = 3.7; only
  // its status changes.
  ok(R"({"a": "receipt_void", "id": 1})");
  Json r = ok(R"({"a": "receipts"})");
  EXPECT_EQ(json_text(r),
            R"({"ok": true, "list": [)"
            R"({"id": 2, "no": 2, "created_at": "2025-03-11 08:00:00", "staff_name": "Aysel", "supplier": "", )"
            R"("note": "", "total": 2.4, "status": "ok", "items": [{"n": "Şəkər", "q": 3.0, "c": 0.8, "t": 2.4}]}, )"
            R"({"id": 1, "no": 1, "created_at": "2025-03-10 09:03:07", "staff_name": "Aysel", "supplier": "Azər", )"
            R"("note": "", "total": 3.7, "status": "void", "items": [{"n": "Un", "q": 2.0, "c": 1.5, "t": 3.0}, )"
            R"({"n": "Şəkər", "q": 1.0, "c": 0.7, "t": 0.7}]}]})");
}

TEST_F(GoodsReceived, ListHoldsTheNewest150NotesAndNotesWithoutLines) {
  Store& st = store();
  st.q("BEGIN");
  // The notes share one created_at, so time alone cannot put them in order. With 151 notes and
  // room for 150, the one with id 1 drops out.
  for (int k = 1; k <= 151; ++k) {
    std::int64_t id =
        st.q("INSERT INTO receipts(no, created_at, total) VALUES (?, '2025-03-01 10:00:00', ?)", {k, k}).lastrowid();
    if (k % 10 != 0)  // every tenth note has no lines
      for (int line = 0; line < 2; ++line)
        st.q("INSERT INTO receipt_items(receipt_id, product_id, name, qty) VALUES (?, 1, ?, ?)",
             {id, "L" + std::to_string(k), line + 1});
  }
  st.q("COMMIT");
  Json list = ok(R"({"a": "receipts"})")["list"];
  ASSERT_EQ(list.size(), 150u);
  EXPECT_EQ(list.front()["id"], 151);
  EXPECT_EQ(list.back()["id"], 2);
  for (const Json& note : list) {
    std::int64_t id = note["id"].get<std::int64_t>();
    if (id % 10 == 0) {
      EXPECT_EQ(note["items"], Json::array()) << id;
    } else {
      ASSERT_EQ(note["items"].size(), 2u) << id;
      // The line name carries the number of its note, which would show lines attached to the wrong
      // note.
      EXPECT_EQ(note["items"][0]["n"], "L" + std::to_string(id));
      EXPECT_EQ(note["items"][0]["q"], 1.0);
      EXPECT_EQ(note["items"][1]["q"], 2.0);
    }
  }
}

// ---- voiding

TEST_F(GoodsReceived, VoidTakesTheQuantitiesOutAgain) {
  add_product("Un", 1, 1, 0, 1);
  add_product("Süd", 1, 2, 0, 1);
  // Product 1 stands on two lines, 10 and 1, so voiding has to take out 11 in all.
  receive(R"([{"id": 1, "q": 10, "c": 2}, {"id": 2, "q": 4, "c": 3}, {"id": 1, "q": 1, "c": 2}])");
  store().q("UPDATE products SET stock = 3, soldout = 1 WHERE id = 1");  // most of it sold
  ok(R"({"a": "product_delete", "id": 2})");
  set_time("2025-03-13 12:00:00");
  Json r = ok(R"({"a": "receipt_void", "id": "1"})");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"ok", "acc", "staff", "products", "now"}));
  // 3 left on hand minus the 11 received gives -8.
  EXPECT_EQ(column(1, "stock"), -8.0);  // below 0 once the goods are sold
  EXPECT_EQ(column(2, "stock"), 0.0);   // a retired product too
  EXPECT_EQ(column(1, "cost"), 2.0);    // costs and the sold-out mark stay
  EXPECT_EQ(column(1, "soldout"), 1);
  EXPECT_EQ(column(1, "updated_at"), "2025-03-13 12:00:00");
  EXPECT_EQ(store().one("SELECT status FROM receipts WHERE id = 1"), "void");
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM receipt_items"), 3);
  // A second void is refused, and the stock check after it shows that the quantities are not taken
  // out twice.
  EXPECT_EQ(refusal(R"({"a": "receipt_void", "id": 1})"), "Qaimə tapılmadı və ya artıq ləğv edilib");
  EXPECT_EQ(column(1, "stock"), -8.0);
}

TEST_F(GoodsReceived, VoidPassesOverLinesWithoutAProductAndRefusesUnknownNotes) {
  add_product("Un", 1, 1, 5);
  store().q("INSERT INTO receipts(no, created_at) VALUES (1, '2025-03-01 10:00:00')");
  // A line whose product_id is NULL has no stock to correct. Voiding skips it and still handles
  // the next line: 5 - 2 = 3.
  store().q("INSERT INTO receipt_items(receipt_id, product_id, name, qty) VALUES (1, NULL, 'Silinib', 2)");
  store().q("INSERT INTO receipt_items(receipt_id, product_id, name, qty) VALUES (1, 1, 'Un', 2)");
  ok(R"({"a": "receipt_void", "id": 1})");
  EXPECT_EQ(column(1, "stock"), 3.0);
  // An unknown id, a missing id and an unreadable one get the same refusal as a note already
  // voided.
  for (const char* req : {R"({"a": "receipt_void", "id": 2})", R"({"a": "receipt_void"})",
                          R"({"a": "receipt_void", "id": "bir"})"})
    EXPECT_EQ(refusal(req), "Qaimə tapılmadı və ya artıq ləğv edilib") << req;
}

// ---- stock count

TEST_F(GoodsReceived, StockCountSetsTheQuantityAndNothingElse) {
  add_product("Un", 1, 1, 5, 1.5);
  store().q("UPDATE products SET soldout = 1");
  set_time("2025-03-14 18:00:00");
  // A count may be negative and may use a decimal comma.
  Json r = ok(R"({"a": "stock_set", "id": 1, "stock": "-2,5"})");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"ok", "products"}));
  EXPECT_EQ(r["products"][0]["stock"], -2.5);
  EXPECT_EQ(column(1, "cost"), 1.5);
  EXPECT_EQ(column(1, "soldout"), 1);
  EXPECT_EQ(column(1, "updated_at"), "2025-03-14 18:00:00");
  // Unlike saving a note, a count does not switch stock keeping on.
  EXPECT_EQ(store().settings()["stock"], false);
  EXPECT_EQ(notes(), 0);
  // A missing stock value sets 0 and does not leave the old quantity; further down, unreadable
  // text does the same. Numbers are kept to three decimals, so 12.34567 becomes 12.346.
  ok(R"({"a": "stock_set", "id": "1"})");
  EXPECT_EQ(column(1, "stock"), 0.0);
  ok(R"({"a": "stock_set", "id": 1, "stock": 12.34567})");
  EXPECT_EQ(column(1, "stock"), 12.346);
  ok(R"({"a": "stock_set", "id": 1, "stock": "çox"})");
  EXPECT_EQ(column(1, "stock"), 0.0);
}

TEST_F(GoodsReceived, StockCountNeedsAnActiveProduct) {
  add_product("Un", 1, 1, 5);
  // Deleting retires the product but leaves its row, so the stock of 5 can still be read after the
  // refusals.
  ok(R"({"a": "product_delete", "id": 1})");
  for (const char* req : {R"({"a": "stock_set", "id": 1, "stock": 3})", R"({"a": "stock_set", "stock": 3})",
                          R"({"a": "stock_set", "id": "x", "stock": 3})"})
    EXPECT_EQ(refusal(req), "Mal tapılmadı") << req;
  EXPECT_EQ(column(1, "stock"), 5.0);
}

}  // namespace
}  // namespace tovra::testing
