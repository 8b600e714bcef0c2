// The kitchen screen ("kitchen", "kitchen_done") and the stations ("printers_save").
#include <atomic>
#include <thread>

#include "tests/sales/sales_fixture.h"

namespace tovra::testing {
namespace {

// Drives the kitchen requests through the same call path as a client and checks both the JSON
// replies and the stored sale rows. Sales go in through order() or a batch sync, done() marks or
// unmarks them, and screen() reads back the waiting and finished lists. The clock belongs to the
// fixture and moves by set_time and advance, so ages and ready times are exact. Tests of saving
// the station and courier lists build on the same set-up, with an owner in place of the device.
class KitchenTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    // Whether a sale is for the kitchen is settled when it is stored, so the switch has to be on
    // before a test sells anything.
    set_setting("kitchen", true);
  }
  // A kitchen order sold at `at` (today), with one line per product id.
  void order(int k, const std::string& at, std::vector<std::int64_t> products = {}) {
    Json items = Json::array();
    for (auto p : products) items.push_back(line(p, 1, 1));
    // Without products the order still gets one line, named but with no product id, so no sale is
    // sent empty.
    if (items.empty()) items.push_back(line(nullptr, 1, 1, "Çay"));
    sell(sid(k), items, Json{{"at", "2025-03-10 " + at}});
  }
  // Marks order k through the device; `extra` carries fields such as "st" or "undo". Tests that
  // expect a refusal or an exception use call directly, as ok is for replies that succeed.
  Json done(int k, Json extra = Json::object()) {
    Json f = Json::object();
    f["id"] = sid(k);
    // Copied after the id is set, so an "id" in `extra` would replace sid(k).
    for (auto& el : extra.items()) f[el.key()] = el.value();
    return ok(act("kitchen_done", f), device());
  }
  Json screen() { return ok(act("kitchen", Json::object()), device()); }
  // Reduces a list to its ids in reply order, so one comparison checks membership, order and
  // length together.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& o : list) out.push_back(o["id"]);
    return out;
  }
  // Writes the stations straight into the settings, past the cleaning that printers_save does.
  // That lets a test store an entry the request would drop, such as a bare string.
  void stations(Json list) {
    // The whole settings object is read and saved back with one key replaced, so the kitchen
    // switch set in SetUp survives.
    Json st = store().settings();
    st["stations"] = std::move(list);
    store().save_settings(st);
  }
};

TEST_F(KitchenTest, ScreenOff) {
  set_setting("kitchen", false);
  order(1, "09:00:00");
  EXPECT_EQ(text(screen()), "{\"ok\": true, \"off\": true, \"orders\": [], \"done\": []}");
  // The caller is still checked while the kitchen is off: no headers gives 401, not the "off"
  // reply.
  EXPECT_EQ(call(act("kitchen", Json::object()), Headers{}).first, 401);
}

TEST_F(KitchenTest, ListsWaitingAndFinishedOrders) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  std::int64_t cola = add_product("Kola", 2, 1, "İçki");
  // The lines cover three sources of name and category. "Dupla" keeps its own name but takes the
  // category of its product, the unnamed cola line takes the product's name, and product 99 does
  // not exist, so its category is empty. The quantity "1,5" with a comma reads as 1.5.
  sync(Json::array({upload(sid(1), Json::array({line(burger, 2, 5, "Dupla"), line(cola, "1,5", 2), line(99, 1, 1, "Sous")}),
                           Json{{"at", "2025-03-10 08:50:00"}, {"s", CASHIER_ID}, {"cr", "Orxan"}}),
                    upload(sid(2), Json::array({line(cola, 1, 2)}), Json{{"at", "2025-03-10 08:55:00"}})}));
  // Set directly in the table to get an empty part between the commas; the reply's "st" must skip
  // it and list s1 and s3.
  store().q("UPDATE sales SET kitchen_st = 's1,,s3' WHERE id = ?", {sid(1)});
  done(2);
  EXPECT_EQ(text(screen()),
            "{\"ok\": true, \"now\": \"2025-03-10 09:03:07\", \"orders\": [{\"id\": \"sale000000000001\", "
            "\"no\": 1, \"by\": \"Aysel\", \"at\": \"2025-03-10 08:50:00\", \"ready\": null, \"items\": "
            "[{\"n\": \"Dupla\", \"q\": 2.0, \"c\": \"Burger\"}, {\"n\": \"Kola\", \"q\": 1.5, \"c\": \"İçki\"}, "
            "{\"n\": \"Sous\", \"q\": 1.0, \"c\": \"\"}], \"cr\": \"Orxan\", \"st\": [\"s1\", \"s3\"]}], "
            "\"done\": [{\"id\": \"sale000000000002\", \"no\": 2, \"by\": \"\", \"at\": \"2025-03-10 08:55:00\", "
            "\"ready\": \"2025-03-10 09:03:07\", \"items\": [{\"n\": \"Kola\", \"q\": 1.0, \"c\": \"İçki\"}], "
            "\"cr\": \"\", \"st\": []}]}");
}

// The screen holds 80 orders in all, and waiting ones take the places first.
TEST_F(KitchenTest, EightyOrdersAtMostOldestFirst) {
  Json sales = Json::array();
  for (int k = 1; k <= 81; ++k) {
    char at[32];
    // One order a minute from 07:01 (k = 1) to 08:21 (k = 81), all before the fixture's 09:03:07.
    // 7 + k / 60 carries the hour: k = 60 gives 08:00.
    std::snprintf(at, sizeof at, "2025-03-10 %02d:%02d:00", 7 + k / 60, k % 60);
    sales.push_back(upload(sid(k), Json::array({line(nullptr, 1, 1)}), Json{{"at", at}}));
  }
  sync(sales);
  Json r = screen();
  // ASSERT, so that a shorter list ends the test before entry 79 is read.
  ASSERT_EQ(r["orders"].size(), 80u);
  EXPECT_EQ(r["orders"][0]["id"], sid(1));
  EXPECT_EQ(r["orders"][79]["id"], sid(80));
  done(1);
  r = screen();
  // The finished order gives its place to the next waiting one.
  EXPECT_EQ(r["orders"].size(), 80u);
  EXPECT_EQ(r["orders"][79]["id"], sid(81));
  // 80 orders still wait and fill the screen, so the one just finished has no room.
  EXPECT_TRUE(r["done"].empty());
  // 21 minutes later the finished order is past its 20-minute window, while the waiting list must
  // stay as it was.
  advance(21 * 60);
  r = screen();
  EXPECT_EQ(r["orders"].size(), 80u);
  EXPECT_EQ(r["orders"][79]["id"], sid(81));
}

// 100 orders in ten minutes, the kitchen marking ready what it sees: once 80 are finished
// the 20 still waiting are all listed, and the finished ones fill the room left, the
// newest sale first.
TEST_F(KitchenTest, RushListsEveryWaitingOrderBeforeTheFinishedOnes) {
  // The last of the 100 sales falls at 12:09:54, so the clock is put just after it before anything
  // is uploaded.
  set_time("2025-03-10 12:10:00");
  Json sales = Json::array();
  for (int k = 1; k <= 100; ++k) {
    char at[32];
    std::snprintf(at, sizeof at, "2025-03-10 12:%02d:%02d", (k - 1) * 6 / 60, (k - 1) * 6 % 60);
    sales.push_back(upload(sid(k), Json::array({line(nullptr, 1, 1)}), Json{{"at", at}}));
  }
  sync(sales);
  // The clock stands still here, so all 80 share one ready time and the order of the finished list
  // can only come from the sales.
  for (int k = 1; k <= 80; ++k) done(k);
  Json r = screen();
  std::vector<std::string> waiting, newest_done;
  for (int k = 81; k <= 100; ++k) waiting.push_back(sid(k));
  // 20 waiting orders leave 80 - 20 = 60 places, which go to sales 80 down to 21; sales 1 to 20
  // are left off.
  for (int k = 80; k > 20; --k) newest_done.push_back(sid(k));
  EXPECT_EQ(ids(r["orders"]), waiting);
  EXPECT_EQ(ids(r["done"]), newest_done);
  // With fewer waiting, more finished ones fit.
  for (int k = 81; k <= 95; ++k) done(k);
  r = screen();
  EXPECT_EQ(r["orders"].size(), 5u);
  ASSERT_EQ(r["done"].size(), 75u);
  EXPECT_EQ(r["done"][0]["id"], sid(95));
  // 5 waiting leave 75 places: entry 0 is sale 95, so entry 74 is sale 95 - 74 = 21.
  EXPECT_EQ(r["done"][74]["id"], sid(21));
}

// Orders sold in the same second: waiting ones as they were stored, finished ones the
// other way round, as the finished list runs from the newest.
TEST_F(KitchenTest, OrdersOfTheSameSecondFollowTheOrderTheyWereStoredIn) {
  set_time("2025-03-10 12:10:00");
  // Uploaded as 3, 1, 2, 4 so that stored order and id order differ. Sorting by id would give 2, 3
  // for the waiting ones instead of 3, 2.
  sync(Json::array({upload(sid(3), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 12:00:00"}}),
                    upload(sid(1), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 12:00:00"}}),
                    upload(sid(2), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 12:00:00"}}),
                    upload(sid(4), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 12:00:00"}})}));
  done(1);
  done(4);
  Json r = screen();
  EXPECT_EQ(ids(r["orders"]), (std::vector<std::string>{sid(3), sid(2)}));
  EXPECT_EQ(ids(r["done"]), (std::vector<std::string>{sid(4), sid(1)}));
}

// The number of queries must not grow with the number of orders: reading lines per order would
// take 30 queries here instead of one.
TEST_F(KitchenTest, LinesOfAllOrdersComeInOneQuery) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  for (int k = 1; k <= 30; ++k) order(k, "09:00:00", {burger, burger, burger});
  // Created after the sales are stored, so that only the statements run by the screen are counted.
  StatementLog log(store());
  Json r = screen();
  EXPECT_EQ(r["orders"].size(), 30u);
  EXPECT_EQ(r["orders"][29]["items"].size(), 3u);
  // "FROM sales" does not match "FROM sale_items", so the two counts stay separate.
  EXPECT_EQ(log.count("FROM sales"), 1);
  EXPECT_EQ(log.count("FROM sale_items"), 1);
}

// Both limits are inclusive: a waiting order is listed up to exactly 12 hours after its sale, a
// finished one up to exactly 20 minutes after it was marked ready.
TEST_F(KitchenTest, TwelveHourAndTwentyMinuteWindows) {
  set_time("2025-03-10 20:00:00");
  // Stored with the kitchen switch on while still within six hours.
  sync(Json::array({upload(sid(1), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 16:00:00"}}),
                    upload(sid(2), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 16:00:01"}}),
                    upload(sid(3), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 19:00:00"}}),
                    upload(sid(4), Json::array({line(nullptr, 1, 1)}), Json{{"at", "2025-03-10 19:10:00"}})}));
  done(3);
  advance(60);
  done(4);
  set_time("2025-03-11 04:00:00");  // sid(1) is exactly 12 hours old
  // The ready times are rewritten to sit on each side of the limit at 04:00: 03:40 is exactly 20
  // minutes back, 03:39 is 21.
  store().q("UPDATE sales SET kitchen_at = '2025-03-11 03:40:00' WHERE id = ?", {sid(3)});
  store().q("UPDATE sales SET kitchen_at = '2025-03-11 03:39:00' WHERE id = ?", {sid(4)});
  Json r = screen();
  EXPECT_EQ(ids(r["orders"]), (std::vector<std::string>{sid(1), sid(2)}));
  EXPECT_EQ(ids(r["done"]), (std::vector<std::string>{sid(3)}));  // 20 minutes in, 21 out
  // One second more puts sid(1) past 12 hours, while sid(2), sold at 16:00:01, is now exactly 12
  // hours old and stays.
  advance(1);
  EXPECT_EQ(ids(screen()["orders"]), (std::vector<std::string>{sid(2)}));
}

TEST_F(KitchenTest, DoneListsNewestSaleFirst) {
  set_time("2025-03-10 10:10:00");
  order(1, "10:00:00");  // A
  order(2, "10:05:00");  // B
  done(2);                // B finished at 10:10
  // B was finished exactly 20 minutes before this, the last moment it is still listed; a later
  // time would drop it and leave nothing to compare. A was finished last but sold first, so it
  // comes second.
  set_time("2025-03-10 10:30:00");
  done(1);  // A finished at 10:30
  EXPECT_EQ(ids(screen()["done"]), (std::vector<std::string>{sid(2), sid(1)}));
}

TEST_F(KitchenTest, VoidedAndNonKitchenSalesAreNeverListed) {
  order(1, "09:00:00");
  order(2, "09:01:00");
  ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  set_setting("kitchen", false);
  // Sold while the switch is off. Turning it back on does not bring this sale to the screen.
  order(3, "09:02:00");
  set_setting("kitchen", true);
  Json r = screen();
  EXPECT_EQ(ids(r["orders"]), (std::vector<std::string>{sid(2)}));
  EXPECT_TRUE(r["done"].empty());
}

TEST_F(KitchenTest, WholeOrderDoneAndUndo) {
  order(1, "09:00:00");
  EXPECT_EQ(text(done(1)), "{\"ok\": true}");
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 1);
  EXPECT_EQ(sale_row(sid(1))["kitchen_at"], "2025-03-10 09:03:07");
  advance(30);
  done(1);  // repeated: the ready time moves on
  EXPECT_EQ(sale_row(sid(1))["kitchen_at"], "2025-03-10 09:03:37");
  EXPECT_EQ(text(done(1, Json{{"undo", 1}})), "{\"ok\": true}");
  Json row = sale_row(sid(1));
  EXPECT_EQ(row["kitchen"], 0);
  EXPECT_TRUE(row["kitchen_at"].is_null());
  EXPECT_EQ(row["pushed"], 0);
}

// "undo" is judged by truthiness, not by meaning: a non-empty string counts as true, even "false"
// or "0", while false, 0, null and an empty array do not. So undo "0" leaves the order waiting
// (0), and undo 0 marks it done (1).
TEST_F(KitchenTest, UndoFollowsTheTruthRule) {
  order(1, "09:00:00");
  struct Case {
    Json undo;
    int kitchen;
  } cases[] = {{"false", 0}, {"0", 0}, {false, 1}, {0, 1}, {nullptr, 1}, {Json::array(), 1}, {true, 0}};
  for (const Case& c : cases) {
    // Each case starts from a waiting order, so a 1 can only come from its own request. With one
    // sale stored, no WHERE is needed.
    store().q("UPDATE sales SET kitchen = 0, kitchen_at = NULL");
    done(1, Json{{"undo", c.undo}});
    EXPECT_EQ(sale_row(sid(1))["kitchen"], c.kitchen) << c.undo.dump();
  }
}

TEST_F(KitchenTest, MalformedIdIsRefusedUnknownIdAndNonKitchenSaleAreLeftAlone) {
  // In turn: a digit short, a capital letter, a digit too many, null and a number. All fail on
  // form alone, before it matters whether such a sale exists.
  for (Json id : {Json("sale00000000001"), Json("Sale000000000001"), Json("sale0000000000001"), Json(), Json(0)}) {
    auto [code, r] = call(act("kitchen_done", Json{{"id", id}}), device());
    EXPECT_EQ(code, 400);
    EXPECT_EQ(text(r), "{\"ok\": false, \"error\": \"Sifariş tapılmadı\"}");
  }
  // A well-formed id with no sale behind it succeeds and does nothing. Even with "st" the reply
  // has no "closed", since there was no order to close.
  EXPECT_EQ(text(done(9)), "{\"ok\": true}");
  EXPECT_EQ(text(done(9, Json{{"st", "s1"}})), "{\"ok\": true}");
  set_setting("kitchen", false);
  order(2, "09:00:00");
  // The whole row is compared, so a change in a column this test does not name would show as well.
  Json before = sale_row(sid(2));
  EXPECT_EQ(text(done(2)), "{\"ok\": true}");
  EXPECT_EQ(text(done(2, Json{{"st", "s1"}})), "{\"ok\": true}");
  EXPECT_EQ(sale_row(sid(2)), before);
}

// Voiding takes a sale off the screen but does not stop it from being marked.
TEST_F(KitchenTest, VoidedSaleIsStillMarked) {
  order(1, "09:00:00");
  ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  done(1);
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 1);
}

// An order closes once every station that owns a category among its lines has reported. kitchen_st
// keeps the reports as a comma-separated list, in the order they came in.
TEST_F(KitchenTest, StationSequenceCloseAndReopen) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  std::int64_t fries = add_product("Kartof", 2, 1, "Qızartma");
  stations(Json::parse(R"([{"id":"s1","name":"Qril","cats":["Burger"]},{"id":"s2","name":"Fritöz","cats":["Qızartma"]}])"));
  order(1, "09:00:00", {burger, fries});
  EXPECT_EQ(text(done(1, Json{{"st", "s1"}})), "{\"ok\": true, \"closed\": false}");
  Json row = sale_row(sid(1));
  EXPECT_EQ(row["kitchen"], 0);
  EXPECT_EQ(row["kitchen_st"], "s1");
  EXPECT_EQ(text(done(1, Json{{"st", "s1"}})), "{\"ok\": true, \"closed\": false}");  // no repeat
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"], "s1");
  EXPECT_EQ(text(done(1, Json{{"st", "s2"}})), "{\"ok\": true, \"closed\": true}");
  row = sale_row(sid(1));
  EXPECT_EQ(row["kitchen"], 1);
  EXPECT_EQ(row["kitchen_at"], "2025-03-10 09:03:07");
  EXPECT_EQ(row["kitchen_st"], "s1,s2");
  // Undo by one station removes only its own part: "s1,s2" becomes "s2", and the order waits again
  // with its ready time cleared.
  EXPECT_EQ(text(done(1, Json{{"st", "s1"}, {"undo", true}})), "{\"ok\": true, \"closed\": false}");
  row = sale_row(sid(1));
  EXPECT_EQ(row["kitchen"], 0);
  EXPECT_TRUE(row["kitchen_at"].is_null());
  EXPECT_EQ(row["kitchen_st"], "s2");
  // A whole-order done empties the stations' progress and its reply has no "closed".
  EXPECT_EQ(text(done(1)), "{\"ok\": true}");
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"], "");
  // Leaves a part in kitchen_st, so that the whole-order undo below has something to empty.
  done(1, Json{{"st", "s2"}});
  done(1, Json{{"undo", "yes"}});
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"], "");
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 0);
}

// When two stations list a category, the later one in the settings takes it. Burger belongs to s2
// here, so s2 alone closes the first order, and s1 cannot close the second although it lists
// Burger too.
TEST_F(KitchenTest, LastStationListingACategoryOwnsIt) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  std::int64_t cola = add_product("Kola", 2, 1, "Drinks");
  stations(Json::parse(R"([{"id":"s1","name":"Qril","cats":["Burger"]},{"id":"s2","name":"Bar","cats":["Burger","Drinks"]}])"));
  order(1, "09:00:00", {burger, cola});
  EXPECT_EQ(text(done(1, Json{{"st", "s2"}})), "{\"ok\": true, \"closed\": true}");
  order(2, "09:01:00", {burger});
  EXPECT_EQ(text(done(2, Json{{"st", "s1"}})), "{\"ok\": true, \"closed\": false}");
}

// No station owns the tea's category, so no station's report can complete the order; only a
// whole-order done can.
TEST_F(KitchenTest, StationWithoutCategoriesAndSaleWithoutStationNeverCloseByStation) {
  std::int64_t tea = add_product("Çay", 1, 0, "Çay");
  stations(Json::parse(R"([{"id":"s1","name":"Qril","cats":["Burger"]},{"id":"s3","name":"Boş","cats":[]}])"));
  order(1, "09:00:00", {tea});
  done(1);  // whole-order done finishes it
  // A station's report recomputes the state of the order instead of only adding to it, so an order
  // already finished goes back to waiting when the stations do not complete it.
  EXPECT_EQ(text(done(1, Json{{"st", "s3"}})), "{\"ok\": true, \"closed\": false}");
  Json row = sale_row(sid(1));
  EXPECT_EQ(row["kitchen"], 0);  // set waiting again
  EXPECT_EQ(row["kitchen_st"], "s3");
  EXPECT_EQ(ids(screen()["orders"])[0], sid(1));
  EXPECT_EQ(text(screen()["orders"][0]["st"]), "[\"s3\"]");
  done(1);
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 1);
}

TEST_F(KitchenTest, StationTextKeepsOnlyLowerCaseLettersAndDigits) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  stations(Json::parse(R"([{"id":"s1","name":"Qril","cats":["Burger"]}])"));
  order(1, "09:00:00", {burger});
  // The capital is dropped, not lowered: "S1" becomes "1", which is recorded but matches no
  // station.
  EXPECT_EQ(text(done(1, Json{{"st", "S1"}})), "{\"ok\": true, \"closed\": false}");
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"], "1");
  // Space and hyphen are dropped, leaving "s1", so the order closes.
  EXPECT_EQ(text(done(1, Json{{"st", " s-1 "}})), "{\"ok\": true, \"closed\": true}");
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"], "1,s1");
}

// The exception leaves call itself instead of turning into an error reply, and the sale must be as
// it was before the request.
TEST_F(KitchenTest, StoredStationThatIsNotAnObjectFailsAndWritesNothing) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  stations(Json::parse(R"([{"id":"s1","name":"Qril","cats":["Burger"]}, "s2"])"));
  order(1, "09:00:00", {burger});
  EXPECT_ANY_THROW(call(act("kitchen_done", Json{{"id", sid(1)}, {"st", "s1"}}), device()));
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"], "");
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 0);
}

// Both reports change the same kitchen_st, so reading and writing it must not interleave. If one
// overwrote the other, a part would be lost and the order would stay open.
TEST_F(KitchenTest, TwoStationsFinishingTogetherKeepBothParts) {
  std::int64_t burger = add_product("Burger", 5, 1, "Burger");
  std::int64_t cola = add_product("Kola", 2, 1, "Drinks");
  stations(Json::parse(R"([{"id":"s1","name":"Qril","cats":["Burger"]},{"id":"s2","name":"Bar","cats":["Drinks"]}])"));
  order(1, "09:00:00", {burger, cola});
  std::vector<std::thread> threads;
  std::atomic<int> closed{0};
  // `st` is captured by value because the loop variable changes while the threads run. The other
  // captures are references, which holds because the threads are joined before the test ends.
  for (const char* st : {"s1", "s2"})
    threads.emplace_back([&, st] {
      auto [code, r] = call(act("kitchen_done", Json{{"id", sid(1)}, {"st", st}}), device());
      if (code == 200 && r["closed"] == true) ++closed;
    });
  for (auto& t : threads) t.join();
  // Only the report that comes second completes the order, so just one reply says closed.
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(sale_row(sid(1))["kitchen"], 1);
  // Either thread may win, so the length is checked instead of the text: "s1,s2" and "s2,s1" both
  // have 5 characters.
  EXPECT_EQ(sale_row(sid(1))["kitchen_st"].get<std::string>().size(), 5u);
}

// Adds saving as an owner and reading back one setting. stored() asks the store anew each time, so
// a check sees what was really saved and not just what the reply claims.
class PrintersSaveTest : public KitchenTest {
 protected:
  Json save(Json fields) { return ok(act("printers_save", std::move(fields)), owner()); }
  Json stored(const char* key) { return store().settings()[key]; }
};

TEST_F(PrintersSaveTest, RepliesWithTheBootReplyCarryingTheNewLists) {
  // Names are trimmed and inner runs of spaces become one; the couriers also lose the repeated
  // "Orxan" and the empty entry.
  Json r = save(Json::parse(R"({"stations":[{"id":"s1","name":" Qril  bölməsi ","cats":["Burger"," Dürüm "]}],
                                 "couriers":["Orxan"," Nigar ","Orxan",""]})"));
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  // The keys are not in alphabetical order, so this fixes their sequence in the reply too.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "acc", "staff", "products", "now"}));
  EXPECT_EQ(text(r["acc"]["settings"]["stations"]),
            "[{\"id\": \"s1\", \"name\": \"Qril bölməsi\", \"cats\": [\"Burger\", \"Dürüm\"]}]");
  EXPECT_EQ(text(r["acc"]["settings"]["couriers"]), "[\"Orxan\", \"Nigar\"]");
  EXPECT_EQ(stored("stations"), r["acc"]["settings"]["stations"]);
  EXPECT_EQ(stored("kitchen"), true);  // other settings stay
}

TEST_F(PrintersSaveTest, StationIdsNamesAndTheCutOfThree) {
  // The list is cut to three entries before the bad ones are dropped, so the fourth does not move
  // up. "Grill" stands second and has no id, so it gets "s2" from its position, even though it is
  // the only station left.
  save(Json::parse(R"({"stations":[{"name":"","id":"s1"},{"name":"Grill"},"x",{"name":"Dördüncü"}]})"));
  EXPECT_EQ(text(stored("stations")), "[{\"id\": \"s2\", \"name\": \"Grill\", \"cats\": []}]");
  // s0, s10 and S1 are not accepted as ids, so each is replaced by one made from its position.
  save(Json::parse(R"({"stations":[{"name":"A","id":"s0"},{"name":"B","id":"s10"},{"name":"C","id":"S1"}]})"));
  EXPECT_EQ(text(stored("stations")),
            "[{\"id\": \"s1\", \"name\": \"A\", \"cats\": []}, {\"id\": \"s2\", \"name\": \"B\", \"cats\": []}, "
            "{\"id\": \"s3\", \"name\": \"C\", \"cats\": []}]");
  // A number is not accepted either, but s9 and s2 are kept although they do not match their
  // positions.
  save(Json::parse(R"({"stations":[{"name":"A","id":7},{"name":"B","id":"s9"},{"name":"C","id":"s2"}]})"));
  EXPECT_EQ(text(stored("stations")),
            "[{\"id\": \"s1\", \"name\": \"A\", \"cats\": []}, {\"id\": \"s9\", \"name\": \"B\", \"cats\": []}, "
            "{\"id\": \"s2\", \"name\": \"C\", \"cats\": []}]");
  save(Json::parse(R"({"stations":[{"name":"A","id":"s2"},{"name":"B"}]})"));
  EXPECT_EQ(stored("stations")[0]["id"], "s2");
  EXPECT_EQ(stored("stations")[1]["id"], "s2");
  // A name is cut to 30 characters.
  save(Json::parse(R"({"stations":[{"name":")" + std::string(40, 'x') + R"("}]})"));
  EXPECT_EQ(stored("stations")[0]["name"], std::string(30, 'x'));
}

TEST_F(PrintersSaveTest, CategoriesAreCutAtFiftyBeforeCleaning) {
  Json cats = Json::array();
  // Entries 0 to 39 are distinct, 40 to 44 blank or null, 45 to 49 repeats with spaces around
  // them, and 50 to 59 new. Cutting at 50 first leaves 40 after cleaning; cleaning first would let
  // K40 to K49 in and leave 50.
  for (int k = 0; k < 40; ++k) cats.push_back("K" + std::to_string(k));
  for (int k = 0; k < 5; ++k) cats.push_back(k % 2 ? Json("  ") : Json(nullptr));
  for (int k = 0; k < 5; ++k) cats.push_back(" K" + std::to_string(k) + " ");
  for (int k = 40; k < 50; ++k) cats.push_back("K" + std::to_string(k));
  ASSERT_EQ(cats.size(), 60u);
  save(Json{{"stations", Json::array({Json{{"name", "A"}, {"cats", cats}}})}});
  Json stored_cats = stored("stations")[0]["cats"];
  ASSERT_EQ(stored_cats.size(), 40u);
  EXPECT_EQ(stored_cats[39], "K39");
  // Each category is also cut to 40 characters.
  save(Json{{"stations", Json::array({Json{{"name", "A"}, {"cats", Json::array({std::string(45, 'y')})}}})}});
  EXPECT_EQ(stored("stations")[0]["cats"][0], std::string(40, 'y'));
}

// A text is walked one character at a time, so "ab" gives two categories. Empty text and false
// both give none.
TEST_F(PrintersSaveTest, CategoriesGivenAsTextAreItsCharacters) {
  save(Json::parse(R"({"stations":[{"name":"A","cats":"ab"},{"name":"B","cats":""},{"name":"C","cats":false}]})"));
  EXPECT_EQ(text(stored("stations")),
            "[{\"id\": \"s1\", \"name\": \"A\", \"cats\": [\"a\", \"b\"]}, {\"id\": \"s2\", \"name\": \"B\", "
            "\"cats\": []}, {\"id\": \"s3\", \"name\": \"C\", \"cats\": []}]");
}

TEST_F(PrintersSaveTest, CategoriesGivenAsLongTextAreCutAtFiftyCharacters) {
  // Fifty "ə" then a body-sized tail of other letters: only the first fifty count.
  std::string cats;
  for (int k = 0; k < 50; ++k) cats += "ə";
  cats += "b" + std::string(1500000, 'c');
  save(Json{{"stations", Json::array({Json{{"name", "A"}, {"cats", cats}}})}});
  // The fifty repeats shrink to one entry; a "b" next to it would mean that repeats were dropped
  // before the cut.
  EXPECT_EQ(text(stored("stations")), "[{\"id\": \"s1\", \"name\": \"A\", \"cats\": [\"ə\"]}]");
}

// Only false passes for an empty list; true, a non-zero number and an object make the request
// throw.
TEST_F(PrintersSaveTest, CategoriesOfAnotherKindFailAndStoreNothing) {
  save(Json::parse(R"({"stations":[{"name":"A","cats":["x"]}],"couriers":["Orxan"]})"));
  for (Json bad : {Json(5), Json(true), Json{{"a", 1}}}) {
    EXPECT_ANY_THROW(call(act("printers_save", Json{{"stations", Json::array({Json{{"name", "B"}, {"cats", bad}}})}}), owner()));
    EXPECT_EQ(text(stored("stations")), "[{\"id\": \"s1\", \"name\": \"A\", \"cats\": [\"x\"]}]");
    // The failing request names no couriers, and a save without them would empty the list. That
    // "Orxan" is still there shows that nothing was stored.
    EXPECT_EQ(text(stored("couriers")), "[\"Orxan\"]");
  }
}

TEST_F(PrintersSaveTest, MissingListsEmptyTheStoredOnes) {
  save(Json::parse(R"({"stations":[{"name":"A"}],"couriers":["Orxan"]})"));
  // A value that is not a list, here a text and an object, counts as missing. Each save replaces
  // both lists, so a caller that changes one has to send the other as well.
  save(Json{{"stations", "A"}, {"couriers", Json{{"x", 1}}}});
  EXPECT_EQ(text(stored("stations")), "[]");
  EXPECT_EQ(text(stored("couriers")), "[]");
  save(Json::parse(R"({"couriers":["Orxan"]})"));
  save(Json::object());
  EXPECT_EQ(text(stored("couriers")), "[]");
}

TEST_F(PrintersSaveTest, CouriersAreCutAtTwentyBeforeCleaning) {
  Json couriers = Json::array();
  for (int k = 0; k < 18; ++k) couriers.push_back("C" + std::to_string(k));
  // The blank and the repeated C0 fill places 19 and 20, so C99 falls past the cut; cleaning then
  // leaves C0 to C17.
  couriers.push_back("");
  couriers.push_back("C0");
  couriers.push_back("C99");
  save(Json{{"couriers", couriers}});
  Json c = stored("couriers");
  EXPECT_EQ(c.size(), 18u);
  EXPECT_EQ(c[17], "C17");
  // A courier's name is cut to 40 characters, more than the 30 of a station's.
  save(Json{{"couriers", Json::array({std::string(50, 'z')})}});
  EXPECT_EQ(stored("couriers")[0], std::string(40, 'z'));
}

TEST_F(PrintersSaveTest, NeedsAnOwner) {
  auto [code, r] = call(act("printers_save", Json{{"couriers", Json::array({"Orxan"})}}), cashier());
  EXPECT_EQ(code, 403);
  EXPECT_EQ(r["error"], "Bu bölmə yalnız sahib üçündür");
  // A device without an owner is known but not allowed (403); a request with no headers is not
  // known at all (401).
  EXPECT_EQ(call(act("printers_save", Json::object()), device()).first, 403);
  EXPECT_EQ(call(act("printers_save", Json::object()), Headers{}).first, 401);
  EXPECT_EQ(text(stored("couriers")), "[]");
}

}  // namespace
}  // namespace tovra::testing
