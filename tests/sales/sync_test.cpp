// The sales upload ("sync") through Store::api.
#include "tests/sales/sales_fixture.h"

namespace tovra::testing {
namespace {

// Drives the upload of sales through Store::api and checks both the reply and the rows left in the
// database. Tests build sales with upload() and line(), send them with sell() or sync(), then read
// them back with sale_row(), lines_of() and stock_of(). Those two senders expect success, so
// refusals and failures go through call() instead. The clock stands at 2025-03-10 09:03:07 until
// advance() moves it, and the expected times follow from that. A stored id is not changed by a
// later upload, so the table-driven tests take a fresh sid(k) for each case.
class SyncTest : public SalesTest {};

TEST_F(SyncTest, StoresASaleWithItsLinesAndAcknowledgesIt) {
  std::int64_t doner = add_product("Döner", 4.5, 1.2, "Yemək", 10);
  std::int64_t ayran = add_product("Ayran", 1, 0.333, "İçki", 10);
  // The first line's own name wins over the product's; the second has none and falls back to
  // "Ayran". The price "1,5" is text with a decimal comma and is read as 1.5.
  Json r = sell(sid(1), Json::array({line(doner, 2, 4.5, "Toyuq döner"), line(ayran, 3, "1,5")}),
                Json{{"at", "2025-03-10 08:30:00"}, {"m", "kart"}, {"d", 1.25}, {"s", CASHIER_ID},
                     {"sn", "köhnə ad"}, {"off", true}, {"cr", "  Orxan   M. "}});
  EXPECT_EQ(text(r), "{\"ok\": true, \"done\": [\"sale000000000001\"], \"rejected\": []}");
  // Subtotal is 2 * 4.5 + 3 * 1.5 = 13.5, less 1.25 gives 12.25. Line costs are rounded: 3 * 0.333
  // = 0.999 becomes 1.0, and with 2 * 1.2 = 2.4 the sale costs 3.4. Staff id 2 is active, so
  // "Aysel" replaces the uploaded name, and the courier's spaces are trimmed and collapsed.
  EXPECT_EQ(text(sale_row(sid(1))),
            "{\"id\": \"sale000000000001\", \"no\": 1, \"staff_id\": 2, \"staff_name\": \"Aysel\", "
            "\"method\": \"kart\", \"subtotal\": 13.5, \"discount\": 1.25, \"total\": 12.25, \"cost\": 3.4, "
            "\"status\": \"ok\", \"z_id\": null, \"created_at\": \"2025-03-10 08:30:00\", "
            "\"received_at\": \"2025-03-10 09:03:07\", \"offline\": 1, \"kitchen\": 2, \"kitchen_at\": null, "
            "\"kitchen_st\": \"\", \"courier\": \"Orxan M.\", \"pushed\": 0}");
  EXPECT_EQ(text(lines_of(sid(1))),
            "[{\"product_id\": 1, \"name\": \"Toyuq döner\", \"qty\": 2.0, \"price\": 4.5, \"total\": 9.0, "
            "\"cost\": 2.4}, {\"product_id\": 2, \"name\": \"Ayran\", \"qty\": 3.0, \"price\": 1.5, "
            "\"total\": 4.5, \"cost\": 1.0}]");
  // Stock keeping is off by default: stock stays and no product list comes back.
  EXPECT_EQ(stock_of(doner), 10);
}

TEST_F(SyncTest, SalesMissingOrNotAListGiveAnEmptyAcknowledgement) {
  for (Json v : {Json(), Json("x"), Json::object(), Json(5)}) {
    // The request is built by hand because the sync() helper always sets "sales"; the null case
    // here leaves the field out altogether.
    Json f = Json::object();
    if (!v.is_null()) f["sales"] = v;
    EXPECT_EQ(text(ok(act("sync", f), device())), "{\"ok\": true, \"done\": [], \"rejected\": []}");
  }
}

TEST_F(SyncTest, BootMergesTheBootReplyAfterRejected) {
  add_product("Döner", 4.5);
  // The line names product 1, the id the first product added to a new shop gets.
  Json r = sync(Json::array({upload(sid(1), Json::array({line(1, 1, 4.5)}))}), Json{{"boot", 1}});
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  // The order counts as well as the set: the sale acknowledgement comes first, then the boot
  // fields. The flag is accepted as the number 1 here and as true below.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "done", "rejected", "acc", "staff", "products", "now"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["products"].size(), 1u);
  EXPECT_EQ(r["now"], "2025-03-10 09:03:07");
  // Also with nothing uploaded.
  r = ok(act("sync", Json{{"boot", true}}), device());
  EXPECT_EQ(r.size(), 7u);
  EXPECT_EQ(text(r["done"]), "[]");
}

TEST_F(SyncTest, StockKeepingLowersStockAndRepliesWithProducts) {
  set_setting("stock", true);
  std::int64_t doner = add_product("Döner", 4.5, 1, "", 1);
  // Lines of the same product add up: 1 - 2 - 0.5 = -1.5. Product 999 does not exist, so its line
  // moves no stock but does not stop the sale either.
  Json r = sell(sid(1), Json::array({line(doner, 2, 4.5), line(doner, "0,5", 4.5), line(999, 1, 2)}));
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "done", "rejected", "products"}));
  EXPECT_EQ(stock_of(doner), -1.5);  // may go below 0
  // The product list in the reply is read after the sales are stored, so it already carries the
  // lowered stock.
  EXPECT_EQ(r["products"][0]["stock"], -1.5);
  // A call that deals with nothing has no product list.
  r = ok(act("sync", Json{{"sales", Json::array()}}), device());
  EXPECT_FALSE(r.contains("products"));
}

TEST_F(SyncTest, RetiredProductLineKeepsItsProductAndLowersStock) {
  set_setting("stock", true);
  // The last argument makes the product inactive. An upload must still find it, or the line would
  // lose its product id and its cost of 2 * 2.5 = 5 and stock would not fall from 4 to 2.
  std::int64_t old = add_product("Köhnə burger", 5, 2.5, "Burger", 4, false);
  sell(sid(1), Json::array({line(old, 2, 5)}));
  EXPECT_EQ(text(lines_of(sid(1))),
            "[{\"product_id\": 1, \"name\": \"Köhnə burger\", \"qty\": 2.0, \"price\": 5.0, \"total\": 10.0, "
            "\"cost\": 5.0}]");
  EXPECT_EQ(stock_of(old), 2);
}

TEST_F(SyncTest, UnknownProductLineHasNoProductNoCostAndMovesNoStock) {
  set_setting("stock", true);
  std::int64_t doner = add_product("Döner", 4.5, 1, "", 5);
  // Three ways to have no product: an id not in the table, no "p" at all, and text that is no
  // number. Without a name such a line is called "Mal". The last line has a known product but a
  // blank name, which is trimmed to "" and does not fall back to "Döner".
  sell(sid(1), Json::array({line(77, 1, 2, "Çay"), line(nullptr, 1, 2), line("abc", 2, 1), line(doner, 1, 4.5, "   ")}));
  EXPECT_EQ(text(lines_of(sid(1))),
            "[{\"product_id\": null, \"name\": \"Çay\", \"qty\": 1.0, \"price\": 2.0, \"total\": 2.0, \"cost\": 0.0}, "
            "{\"product_id\": null, \"name\": \"Mal\", \"qty\": 1.0, \"price\": 2.0, \"total\": 2.0, \"cost\": 0.0}, "
            "{\"product_id\": null, \"name\": \"Mal\", \"qty\": 2.0, \"price\": 1.0, \"total\": 2.0, \"cost\": 0.0}, "
            "{\"product_id\": 1, \"name\": \"\", \"qty\": 1.0, \"price\": 4.5, \"total\": 4.5, \"cost\": 1.0}]");
  EXPECT_EQ(stock_of(doner), 4);
}

TEST_F(SyncTest, LineQuantityBounds) {
  struct Case {
    Json q;
    bool kept;
    double stored;
  } cases[] = {
      {0, false, 0},        {-1, false, 0},          {100000.001, false, 0}, {"abc", false, 0},
      {0.0004, false, 0},   {100000, true, 100000},  {"1,5", true, 1.5},     {0.0005, true, 0.001},
      {"2", true, 2},       {1.23456, true, 1.235},
  };
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(c.q.dump());
    sell(sid(k), Json::array({line(nullptr, c.q, 1)}));
    Json lines = lines_of(sid(k));
    // ASSERT stops the test here, since lines[0] below needs a line to exist.
    ASSERT_EQ(lines.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(lines[0]["qty"], c.stored);
    }
  }
}

TEST_F(SyncTest, SaleWithoutKeptLinesIsAcknowledgedButNotStoredNorNumbered) {
  // Three shapes of sale: one whose entries are all dropped (zero quantity, a string, a number),
  // one whose items are not a list, and one good sale. All are acknowledged.
  Json r = sync(Json::array({upload(sid(1), Json::array({line(nullptr, 0, 1), "x", 5})),
                             upload(sid(2), "not a list"), upload(sid(3), Json::array({line(nullptr, 1, 1)}))}));
  EXPECT_EQ(text(r["done"]), "[\"sale000000000001\", \"sale000000000002\", \"sale000000000003\"]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
  // The two empty sales before it used up no number, so the first stored sale gets 1.
  EXPECT_EQ(sale_row(sid(3))["no"], 1);
  // An empty sale is not kept, so a later upload of the same id with lines is stored.
  sell(sid(1), Json::array({line(nullptr, 1, 1)}));
  EXPECT_EQ(sale_row(sid(1))["no"], 2);
}

TEST_F(SyncTest, OnlyWellFormedIdsAreDealtWith) {
  // The accepted form is 16 lowercase letters or digits. One character too few or too many, a
  // capital, a hyphen or an empty id is passed over, as are entries that are not objects. None of
  // them appears in "done".
  Json sales = Json::array({
      upload("sale00000000001", Json::array({line(nullptr, 1, 1)})),    // 15
      upload("sale0000000000001", Json::array({line(nullptr, 1, 1)})),  // 17
      upload("Sale000000000001", Json::array({line(nullptr, 1, 1)})),
      upload("sale-00000000001", Json::array({line(nullptr, 1, 1)})),
      upload("", Json::array({line(nullptr, 1, 1)})),
      "sale000000000009",
      Json::array({1}),
      upload(sid(5), Json::array({line(nullptr, 1, 1)})),
  });
  // A numeric id is turned into text before the check, and its 16 digits pass. It is added by hand
  // because upload() takes the id as a string.
  sales.push_back(Json{{"id", 1234567890123456LL}, {"items", Json::array({line(nullptr, 1, 1)})}});
  Json r = sync(sales);
  EXPECT_EQ(text(r["done"]), "[\"sale000000000005\", \"1234567890123456\"]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 2);
}

TEST_F(SyncTest, SameNewIdTwiceInOneCallIsStoredOnceAndReportedTwice) {
  Json r = sync(Json::array({upload(sid(1), Json::array({line(nullptr, 1, 2)})),
                             upload(sid(1), Json::array({line(nullptr, 5, 9)}))}));
  EXPECT_EQ(text(r["done"]), "[\"sale000000000001\", \"sale000000000001\"]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 1);
  // The first entry wins: 1 * 2 = 2, not the 45 of the second. The repeat must be noticed within
  // the call itself, not just against sales from earlier calls.
  EXPECT_EQ(sale_row(sid(1))["total"], 2.0);
}

TEST_F(SyncTest, AlreadyStoredSaleIsReportedAndNeverChanged) {
  sell(sid(1), Json::array({line(nullptr, 1, 2)}));
  sell(sid(2), Json::array({line(nullptr, 1, 3)}));
  ok(act("sale_void", Json{{"id", sid(2)}}), owner());
  Json before1 = sale_row(sid(1)), before2 = sale_row(sid(2));
  // Moving the clock makes a rewrite visible: a sale stored again would get a new received_at, and
  // the whole-row comparisons below would fail.
  advance(60);
  // The voided sale comes first, with other lines and another payment method. It must stay void,
  // and "done" keeps the order of the upload rather than that of storing.
  Json r = sync(Json::array({upload(sid(2), Json::array({line(nullptr, 7, 7)}), Json{{"m", "kart"}}),
                             upload(sid(1), Json::array({line(nullptr, 7, 7)}))}));
  EXPECT_EQ(text(r["done"]), "[\"sale000000000002\", \"sale000000000001\"]");
  EXPECT_EQ(sale_row(sid(1)), before1);
  EXPECT_EQ(sale_row(sid(2)), before2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 2);
}

TEST_F(SyncTest, AtMost300SalesPerCall) {
  Json sales = Json::array();
  // One sale over the limit. The call still succeeds, but the last one is neither stored nor
  // listed in "done", so the reply does not claim it.
  for (int k = 1; k <= 301; ++k) sales.push_back(upload(sid(k), Json::array({line(nullptr, 1, 1)})));
  Json r = sync(sales);
  ASSERT_EQ(r["done"].size(), 300u);
  EXPECT_EQ(r["done"][299], sid(300));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 300);
  EXPECT_TRUE(sale_row(sid(301)).is_null());
  // With 300 rows, a largest number of 300 and 300 distinct numbers, the numbering within one call
  // has neither gaps nor repeats.
  EXPECT_EQ(count("SELECT MAX(no) FROM sales"), 300);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT no) FROM sales"), 300);
}

TEST_F(SyncTest, AtMost200LineEntriesPerSale) {
  Json items = Json::array();
  items.push_back("not an object");  // counted by the cut, then dropped
  for (int k = 0; k < 205; ++k) items.push_back(line(nullptr, 1, 1, "L" + std::to_string(k)));
  sell(sid(1), items);
  Json lines = lines_of(sid(1));
  // Of 206 entries the first 200 are taken: the string and L0 to L198. Dropping the string then
  // leaves 199 lines, so the cut comes before the filter; the other order would keep 200.
  ASSERT_EQ(lines.size(), 199u);
  EXPECT_EQ(lines[198]["name"], "L198");
  EXPECT_EQ(sale_row(sid(1))["subtotal"], 199.0);
}

TEST_F(SyncTest, SaleTimeRule) {
  struct Case {
    Json at;
    std::string stored;
  } cases[] = {
      {"2024-05-01T10:00:00.000Z", "2024-05-01 10:00:00"},
      {"2024-05-01 10:00:00+04:00", "2024-05-01 10:00:00"},
      {"2024-5-1 9:5:7", "2024-05-01 09:05:07"},
      {"2025-03-10 09:53:07", "2025-03-10 09:53:07"},  // 50 minutes ahead: kept
      {"2025-03-10 10:03:07", "2025-03-10 10:03:07"},  // exactly one hour ahead: kept
      {"2025-03-10 10:03:08", "2025-03-10 09:03:07"},  // more than an hour ahead
      {"2025-03-10 11:03:07", "2025-03-10 09:03:07"},  // two hours ahead
      {"2025-03-10 11:53:07", "2025-03-10 09:03:07"},  // two hours and fifty minutes ahead
      {"2024-02-30 10:00:00", "2025-03-10 09:03:07"},
      {"2024-02-29 10:00:00", "2024-02-29 10:00:00"},
      {"2024-05-01 24:00:00", "2025-03-10 09:03:07"},
      {"2024-05-01 10:00", "2025-03-10 09:03:07"},
      {"24-05-01 10:00:00", "2025-03-10 09:03:07"},
      {"2024-05-01", "2025-03-10 09:03:07"},
      {"yesterday", "2025-03-10 09:03:07"},
      {20240501, "2025-03-10 09:03:07"},
      {nullptr, "2025-03-10 09:03:07"},
      {"", "2025-03-10 09:03:07"},
  };
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(c.at.dump());
    sell(sid(k), Json::array({line(nullptr, 1, 1)}), Json{{"at", c.at}});
    EXPECT_EQ(sale_row(sid(k))["created_at"], c.stored);
  }
  // No "at" at all.
  Json e = upload(sid(99), Json::array({line(nullptr, 1, 1)}));
  e.erase("at");
  sync(Json::array({e}));
  EXPECT_EQ(sale_row(sid(99))["created_at"], "2025-03-10 09:03:07");
}

TEST_F(SyncTest, KitchenStateFollowsTheSwitchAndTheSixHourRule) {
  set_setting("kitchen", true);
  // With the clock at 09:03:07 the limit is 03:03:07. A sale from that second or later gets
  // kitchen 0, while one a second older gets 2, the same value as with the switch off.
  sell(sid(1), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 02:03:07"}});  // 7 h ago
  sell(sid(2), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 04:03:07"}});  // 5 h ago
  sell(sid(3), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 03:03:07"}});  // exactly 6 h
  sell(sid(4), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 03:03:06"}});
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 2);
  EXPECT_EQ(sale_row(sid(2))["kitchen"], 0);
  EXPECT_EQ(sale_row(sid(3))["kitchen"], 0);
  EXPECT_EQ(sale_row(sid(4))["kitchen"], 2);
  set_setting("kitchen", false);
  // Only three minutes old, so age cannot explain the 2 here; the switch does.
  sell(sid(5), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 09:00:00"}});
  EXPECT_EQ(sale_row(sid(5))["kitchen"], 2);
}

TEST_F(SyncTest, DiscountIsCappedAtTheSubtotalAndNeverNegative) {
  struct Case {
    Json d;
    double discount, total;
  } cases[] = {{50, 10, 0}, {-3, 0, 10}, {"2,5", 2.5, 7.5}, {"x", 0, 10}, {0.005, 0.01, 9.99}, {0.015, 0.01, 9.99}};
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(c.d.dump());
    sell(sid(k), Json::array({line(nullptr, 4, 2.5)}), Json{{"d", c.d}});
    Json row = sale_row(sid(k));
    EXPECT_EQ(row["subtotal"], 10.0);
    EXPECT_EQ(row["discount"], c.discount);
    EXPECT_EQ(row["total"], c.total);
  }
}

TEST_F(SyncTest, PaymentMethodIsNagdUnlessExactlyKart) {
  struct Case {
    Json m;
    std::string method;
  } cases[] = {{"kart", "kart"}, {"nagd", "nagd"}, {"KART", "nagd"}, {" kart", "nagd"}, {nullptr, "nagd"}, {1, "nagd"}};
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    sell(sid(k), Json::array({line(nullptr, 1, 1)}), Json{{"m", c.m}});
    EXPECT_EQ(sale_row(sid(k))["method"], c.method) << c.m.dump();
  }
}

TEST_F(SyncTest, StaffNameComesFromActiveStaffElseFromTheTill) {
  // An inactive member, with id 7 because the seed already uses 1 and 2.
  store().q("INSERT INTO staff(id, name, role, pin_hash, active, created_at) VALUES (7, 'Köhnə', 'kassir', 'x', 0, '')");
  struct Case {
    Json s, sn;
    Json staff_id;
    std::string name;
  } cases[] = {
      {CASHIER_ID, "Başqa", CASHIER_ID, "Aysel"},
      {std::to_string(OWNER_ID), nullptr, OWNER_ID, "Elvin"},
      {7, "Rəşad", 7, "Rəşad"},  // retired member
      {42, "  Nigar  ", 42, "Nigar"},
      {nullptr, "Heç kim", nullptr, "Heç kim"},
      {"abc", nullptr, nullptr, ""},
      {2.9, nullptr, CASHIER_ID, "Aysel"},
      {1, std::string(70, 'x'), OWNER_ID, "Elvin"},
      {0, std::string(70, 'x'), nullptr, std::string(60, 'x')},
  };
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    sell(sid(k), Json::array({line(nullptr, 1, 1)}), Json{{"s", c.s}, {"sn", c.sn}});
    Json row = sale_row(sid(k));
    EXPECT_EQ(row["staff_id"], c.staff_id) << k;
    EXPECT_EQ(row["staff_name"], c.name) << k;
  }
}

TEST_F(SyncTest, NumberingIsOneAboveTheLargestStoredNumber) {
  // A voided sale already holding number 41 still counts towards the largest, so its number is not
  // given out again.
  store().q(
      "INSERT INTO sales(id, no, method, subtotal, total, status, created_at, received_at, offline, pushed) "
      "VALUES ('site000000000001', 41, 'nagd', 1, 1, 'void', '2025-03-01 10:00:00', '', 2, 1)");
  sync(Json::array({upload(sid(1), Json::array({line(nullptr, 1, 1)})),
                    upload(sid(2), Json::array({line(nullptr, 0, 1)})),
                    upload(sid(3), Json::array({line(nullptr, 1, 1)}))}));
  EXPECT_EQ(sale_row(sid(1))["no"], 42);
  EXPECT_EQ(sale_row(sid(3))["no"], 43);
}

TEST_F(SyncTest, StaffProductsAndSettingsAreReadOncePerCall) {
  add_product("Döner", 4.5, 1);
  Json sales = Json::array();
  // Product 2 does not exist, so lines with an unknown product are covered too: failing to find
  // one must not cause another read.
  for (int k = 1; k <= 20; ++k) sales.push_back(upload(sid(k), Json::array({line(1, 1, 4.5), line(2, 1, 1)})));
  // The log starts after the setup, so the statements of add_product() are not counted.
  StatementLog log(store());
  sync(sales);
  EXPECT_EQ(log.count("FROM products"), 1);
  EXPECT_EQ(log.count("FROM staff"), 1);
  EXPECT_EQ(log.count("k = ?"), 1);  // the settings
}

TEST_F(SyncTest, NeedsADeviceSession) {
  // Empty headers carry no login. The refusal comes before any sale is handled, so even a
  // well-formed one leaves no row.
  auto [code, r] = call(act("sync", Json{{"sales", Json::array({upload(sid(1), Json::array({line(nullptr, 1, 1)}))})}}),
                        Headers{});
  EXPECT_EQ(code, 401);
  EXPECT_EQ(text(r), "{\"ok\": false, \"error\": \"Giriş lazımdır\", \"relogin\": true}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
}

TEST_F(SyncTest, AStoringFailureKeepsNothingOfTheCall) {
  set_setting("stock", true);
  std::int64_t doner = add_product("Döner", 4.5, 1, "", 5);
  // The trigger aborts the third insert after two sales have gone through. Their rows, their lines
  // and their stock changes must go too, which needs one transaction around the whole call: stock
  // ends at 5, not 3.
  store().q(
      "CREATE TRIGGER fail_third BEFORE INSERT ON sales WHEN NEW.id = 'sale000000000003' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  Json sales = Json::array();
  for (int k = 1; k <= 3; ++k) sales.push_back(upload(sid(k), Json::array({line(doner, 1, 4.5)})));
  EXPECT_ANY_THROW(call(act("sync", Json{{"sales", sales}}), device()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 0);
  EXPECT_EQ(stock_of(doner), 5);
}

TEST_F(SyncTest, ASaleTheDatabaseLeavesOutFailsTheCall) {
  // Acknowledged, the sale would be dropped by the till while the shop never stored it.
  store().q(
      "CREATE TRIGGER skip_second BEFORE INSERT ON sales WHEN NEW.id = 'sale000000000002' "
      "BEGIN SELECT RAISE(IGNORE); END");
  Json sales = Json::array();
  for (int k = 1; k <= 3; ++k) sales.push_back(upload(sid(k), Json::array({line(nullptr, 1, 4.5)})));
  EXPECT_ANY_THROW(call(act("sync", Json{{"sales", sales}}), device()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 0);
}

TEST_F(SyncTest, TheUnsentCountFollowsTheUpload) {
  // The count the window shows is kept by the database; every kind of entry of an upload
  // leaves it equal to the unsent rows.
  sell(sid(1), Json::array({line(nullptr, 1, 2)}));
  store().q("UPDATE sales SET pushed = 1 WHERE id = ?", {sid(1)});
  sync(Json::array({upload(sid(1), Json::array({line(nullptr, 1, 2)})),  // stored before, sent
                    upload(sid(2), Json::array({line(nullptr, 1, 2), line(nullptr, 2, 3)})),
                    upload(sid(2), Json::array({line(nullptr, 1, 2)})),  // twice in the call
                    upload(sid(3), Json::array({line(nullptr, 0, 1)})),  // no line kept: not stored
                    upload(sid(4), Json::array({line(nullptr, 1, 5)}))}));
  // Sales 2 and 4 are unsent. Sale 1 was marked as sent and uploading it again must not reset
  // that; the repeated and the empty entry add nothing. The kept count must agree with this direct
  // count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE pushed = 0"), 2);
  EXPECT_EQ(store().pending_push(), 2);
}

TEST_F(SyncTest, EveryStatementOfAnUploadFindsItsRowsThroughAnIndex) {
  // Each sale of a 300-sale upload is looked up, numbered and stored under the Store lock;
  // a scan of the history in any of them would grow with the shop.
  set_setting("stock", true);
  std::int64_t doner = add_product("Döner", 4.5, 1, "", 50);
  sell(sid(1), Json::array({line(doner, 1, 4.5)}));
  std::vector<std::string> ran;
  {
    // The log lives in its own block so that the EXPLAIN queries below are not recorded.
    StatementLog log(store());
    // One sale already stored and one new one, so both ways through the upload are run.
    sync(Json::array({upload(sid(1), Json::array({line(doner, 1, 4.5)})),
                      upload(sid(2), Json::array({line(doner, 2, 4.5), line(nullptr, 1, 1)}))}));
    ran = log.statements();
  }
  int sale_statements = 0;
  for (const std::string& sql : ran) {
    if (sql.starts_with("--")) continue;  // a trigger's program, planned with its statement
    std::string plan;
    // Parameters are left unbound, which is enough here because the statement is only planned, not
    // run.
    for (Row& r : store().q("EXPLAIN QUERY PLAN " + sql).fetchall()) plan += r["detail"].get<std::string>() + "\n";
    if (sql.find("sales") != std::string::npos || sql.find("sale_items") != std::string::npos) ++sale_statements;
    for (const char* scan : {"SCAN sales", "SCAN sale_items"})
      EXPECT_EQ(plan.find(scan), std::string::npos) << sql << "\n" << plan;
  }
  // Guards against an empty pass: if the log caught no statement on these tables, the loop above
  // would have nothing to check.
  EXPECT_GE(sale_statements, 4);  // looked up, numbered, stored, its lines stored
}

}  // namespace
}  // namespace tovra::testing
