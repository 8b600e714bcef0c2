// The pull: sales made and voided through the hosted edition, applied to the shop's tables
// and acknowledged.
#include <gtest/gtest.h>

#include "cloud/cloud.h"
#include "tests/cloud/cloud_fixture.h"

namespace tovra::testing {
namespace {

// Tests start from a linked shop whose clock stands at 2025-03-10 09:03:07, the value expected
// wherever "now" is stored. apply() hands elements straight to apply_pull with no exchange around
// it; the tests that go through push_site cover the whole path.
class PullTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    linked_shop();
  }
  // The pull applied as the push cycle applies it: inside one transaction.
  Json apply(const Json& pull) {
    // apply_pull leaves the commit to its caller, so a throw from it skips the commit and nothing
    // of the pull is kept.
    ImmediateTransaction tx(st());
    Json acks = cloud::apply_pull(st(), pull);
    tx.commit();
    return acks;
  }
  void set(const char* key, Json v) {
    Json s = st().settings();
    s[key] = std::move(v);
    st().save_settings(s);
  }
  // site_id is the cloud id that a pulled line names in "p", while the value returned is the local
  // row id that sale_items.product_id holds. updated_at is a fixed old time, so a change to it
  // would show.
  std::int64_t product(std::optional<std::int64_t> site_id, double stock = 10, bool active = true) {
    return st()
        .q("INSERT INTO products(name, stock, site_id, active, updated_at) VALUES ('Çay', ?, ?, ?, '2025-03-01 10:00:00')",
           {stock, site_id, active})
        .lastrowid();
  }
  Json stock(std::int64_t id) { return st().one("SELECT stock FROM products WHERE id = ?", {id}); }
  Json sale(const std::string& id) {
    // A missing sale comes back as a null Json, whose fields then read as null too. An expectation
    // of null alone would also pass for a sale that was never stored, so pair it with one on a
    // filled field.
    auto r = st().q("SELECT * FROM sales WHERE id = ?", {id}).fetchone();
    return r ? *r : Json();
  }
  static std::string pid(int k) {
    // Four letters and twelve zero-padded digits make the sixteen characters a valid id needs:
    // pid(1) is "pull000000000001".
    char b[32];
    std::snprintf(b, sizeof b, "pull%012d", k);
    return b;
  }
  static Json el(const std::string& id, Json extra = Json::object()) {
    Json e{{"id", id}};
    // extra is written after the id and may replace it, which is how the id tests pass in values
    // that are not strings.
    for (auto& kv : extra.items()) e[kv.key()] = kv.value();
    return e;
  }
};

TEST_F(PullTest, NewSaleIsStoredWithEveryFieldConverted) {
  std::int64_t p = product(900);
  // "10,456" is read with a decimal comma and rounds to 10.46, the discount -3 becomes 0, 9.995 is
  // held in binary just below that value and gives 9.99, and runs of spaces in names shrink to
  // one. Quantities keep three decimals, so "1.23456" becomes 1.235. Cloud id 77 matches no
  // product, so that line is stored without one and takes the name Mal.
  Json acks = apply(Json::array({el("abcdefgh12345678",
                                    {{"st", "ok"}, {"at", "2025-03-10T08:55:00.000Z"}, {"s", owner_id},
                                     {"sn", "  Elvin   M. "}, {"m", "kart"}, {"sub", "10,456"}, {"d", -3},
                                     {"t", 9.995}, {"c", 4}, {"cr", "Rəşad"},
                                     {"items", {{{"p", 900}, {"n", "  Çay  dəmli "}, {"q", "1.23456"},
                                                 {"pr", 2.5}, {"t", 3.09}, {"c", 1}},
                                                {{"p", "77"}, {"q", -1}}}}})}));
  EXPECT_EQ(acks.dump(), R"([{"id":"abcdefgh12345678","st":"ok"}])");
  // 08:55 is recent enough for the kitchen, yet kitchen is 2 because this test does not turn the
  // switch on. created_at comes from the element, received_at from the clock, and pushed is 1 so
  // that the sale is not sent back.
  Json want = Json::parse(R"({"id": "abcdefgh12345678", "no": 1, "staff_id": 0, "staff_name": "Elvin M.",
      "method": "kart", "subtotal": 10.46, "discount": 0.0, "total": 9.99, "cost": 4.0, "status": "ok",
      "z_id": null, "created_at": "2025-03-10 08:55:00", "received_at": "2025-03-10 09:03:07", "offline": 2,
      "kitchen": 2, "kitchen_at": null, "kitchen_st": "", "courier": "Rəşad", "pushed": 1})");
  want["staff_id"] = owner_id;
  EXPECT_EQ(sale("abcdefgh12345678"), want);
  Json lines = Json::array();
  for (Row& r : st().q("SELECT sale_id, product_id, name, qty, price, total, cost FROM sale_items ORDER BY id").fetchall())
    lines.push_back(r);
  EXPECT_EQ(lines.dump(),
            "[{\"sale_id\":\"abcdefgh12345678\",\"product_id\":" + std::to_string(p) +
                R"(,"name":"Çay dəmli","qty":1.235,"price":2.5,"total":3.09,"cost":1.0},)"
                R"({"sale_id":"abcdefgh12345678","product_id":null,"name":"Mal","qty":-1.0,"price":0.0,"total":0.0,"cost":0.0}])");
  EXPECT_EQ(st().meta("last_pull"), "2025-03-10 09:03:07");
  EXPECT_EQ(st().meta("pulled_total"), "1");
}

TEST_F(PullTest, OnlyTheFirstTwoHundredElementsAreAppliedAndAcknowledged) {
  Json pull = Json::array();
  for (int k = 0; k < 250; ++k) pull.push_back(el(pid(k), {{"t", 1}}));
  Json acks = apply(pull);
  EXPECT_EQ(acks.size(), 200u);
  EXPECT_EQ(acks.back()["id"], pid(199));
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM sales"), 200);
  EXPECT_EQ(st().one("SELECT MAX(no) FROM sales"), 200);
  EXPECT_EQ(st().meta("pulled_total"), "200");
}

TEST_F(PullTest, ElementsWithoutAValidIdAreSkippedWithoutAcknowledgement) {
  st().set_meta("pulled_total", "5");
  // In turn: capitals, fifteen characters, null, empty, seventeen characters, and sixteen with a
  // hyphen. The total of 5 set above must neither grow nor be reset by skipped elements.
  for (const Json& id : {Json("ABCDEF0123456789"), Json("abcdef012345678"), Json(nullptr), Json(""),
                         Json("abcdef01234567890"), Json("abcdef-123456789")}) {
    EXPECT_EQ(apply(Json::array({el("x", {{"id", id}})})), Json::array()) << id;
  }
  EXPECT_EQ(apply(Json::array({Json::object()})), Json::array());
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(st().meta("pulled_total"), "5");
  EXPECT_EQ(st().meta("last_pull"), "");
  // A number of sixteen digits is its decimal text, a valid id.
  EXPECT_EQ(apply(Json::array({el("x", {{"id", 1234567890123456}})}))[0]["id"], "1234567890123456");
}

TEST_F(PullTest, SameElementTwiceIsStoredOnceAndAcknowledgedTwice) {
  // The second element finds the sale already stored with the same status and changes nothing, but
  // it is still acknowledged. pulled_total counts acknowledgements, not stored rows, hence 2 for
  // one sale.
  Json acks = apply(Json::array({el(pid(1), {{"t", 2}}), el(pid(1), {{"t", 2}})}));
  EXPECT_EQ(acks.size(), 2u);
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(st().meta("pulled_total"), "2");
}

TEST_F(PullTest, NewVoidSaleIsStoredVoidWithoutStockOrKitchen) {
  set("stock", true);
  set("kitchen", true);
  // Both switches are on and the sale has no time, which counts as now, so only its void status
  // can explain why kitchen is 2 and the stock stays at 10.
  std::int64_t p = product(900);
  Json acks = apply(Json::array({el(pid(1), {{"st", "void"}, {"items", {{{"p", 900}, {"q", 2}}}}})}));
  EXPECT_EQ(acks.dump(), R"([{"id":"pull000000000001","st":"void"}])");
  EXPECT_EQ(sale(pid(1))["status"], "void");
  EXPECT_EQ(sale(pid(1))["kitchen"], 2);
  EXPECT_EQ(stock(p), 10.0);
}

TEST_F(PullTest, KitchenTakesOnlyFreshOkSalesWhileTheSwitchIsOn) {
  set("kitchen", true);
  // A null at leaves the key out of the element. kitchen 0 means the sale was taken for the
  // kitchen, 2 that it was not; stored is the expected created_at.
  struct Case {
    Json at;
    int kitchen;
    std::string stored;
  };
  const Case cases[] = {
      {"2025-03-10 08:53:07", 0, "2025-03-10 08:53:07"},   // 10 minutes ago
      {"2025-03-10 08:23:07", 2, "2025-03-10 08:23:07"},   // 40 minutes ago
      {"2025-03-10 08:33:07", 2, "2025-03-10 08:33:07"},   // exactly 30 minutes: not later
      {"2025-03-10 10:00:00", 0, "2025-03-10 10:00:00"},   // in the future
      {"2025-3-10 9:1:0", 0, "2025-3-10 9:1:0"},          // read, stored unchanged
      {nullptr, 0, "2025-03-10 09:03:07"},                 // absent: now
      {"yesterday", 2, "2025-03-10 09:03:07"},             // unreadable: now, not fresh
      {"2025-02-30 09:00:00", 2, "2025-03-10 09:03:07"},   // no such day
      {"2025-03-01T09:15:00.000Z", 2, "2025-03-01 09:15:00"},
  };
  int k = 0;
  for (const Case& c : cases) {
    // Each case needs an id of its own, because an element for a sale already stored would not
    // change its time.
    Json e = el(pid(++k));
    if (!c.at.is_null()) e["at"] = c.at;
    apply(Json::array({e}));
    EXPECT_EQ(sale(pid(k))["kitchen"], c.kitchen) << c.at;
    EXPECT_EQ(sale(pid(k))["created_at"], c.stored) << c.at;
  }
  set("kitchen", false);
  apply(Json::array({el(pid(99), {{"at", "2025-03-10 09:00:00"}})}));
  EXPECT_EQ(sale(pid(99))["kitchen"], 2);
}

TEST_F(PullTest, StaffIdIsKeptOnlyForAnActiveLocalMember) {
  st().q("UPDATE staff SET active = 0 WHERE id = ?", {cashier_id});
  // The four elements cover an inactive member, the owner's id given as text, an id that no member
  // has, and no id at all. The name is kept whatever happens to the id; the number 0 becomes the
  // text "0" and null an empty name.
  apply(Json::array({el(pid(1), {{"s", cashier_id}, {"sn", "Aysel"}}), el(pid(2), {{"s", std::to_string(owner_id)}}),
                     el(pid(3), {{"s", 999}, {"sn", 0}}), el(pid(4), {{"sn", nullptr}})}));
  EXPECT_EQ(sale(pid(1))["staff_id"], nullptr);
  EXPECT_EQ(sale(pid(1))["staff_name"], "Aysel");
  EXPECT_EQ(sale(pid(2))["staff_id"], owner_id);
  EXPECT_EQ(sale(pid(3))["staff_id"], nullptr);
  EXPECT_EQ(sale(pid(3))["staff_name"], "0");
  EXPECT_EQ(sale(pid(4))["staff_name"], "");
}

TEST_F(PullTest, MethodIsCardOnlyForExactlyKart) {
  apply(Json::array({el(pid(1), {{"m", "KART"}}), el(pid(2), {{"m", "kart"}}), el(pid(3))}));
  EXPECT_EQ(sale(pid(1))["method"], "nagd");
  EXPECT_EQ(sale(pid(2))["method"], "kart");
  EXPECT_EQ(sale(pid(3))["method"], "nagd");
}

TEST_F(PullTest, VoidOkVoidOfOnePulledSaleMovesStockEachTime) {
  set("stock", true);
  std::int64_t p = product(900);
  std::int64_t retired = product(901, 5, false);
  // The same sale is sent with a changing status. Product 900 goes 10, 8, 10, 8 and then stays;
  // 901 goes from 5 to 4 on the first ok. Cloud id 404 belongs to no product, so its line is
  // stored but moves no stock. The three lines are stored once, not again with each element.
  auto once = [&](const char* status) {
    return apply(Json::array({el(pid(1), {{"st", status}, {"items", {{{"p", 900}, {"q", 2}}, {{"p", 901}, {"q", 1}},
                                                                      {{"p", 404}, {"q", 7}}}}})}));
  };
  once("ok");
  EXPECT_EQ(stock(p), 8.0);
  EXPECT_EQ(stock(retired), 4.0);  // retired products still match their cloud id
  EXPECT_EQ(once("void")[0]["st"], "void");
  EXPECT_EQ(stock(p), 10.0);
  EXPECT_EQ(once("ok")[0]["st"], "ok");
  EXPECT_EQ(stock(p), 8.0);
  EXPECT_EQ(once("ok").size(), 1u);  // the same status again moves nothing
  EXPECT_EQ(stock(p), 8.0);
  EXPECT_EQ(st().one("SELECT updated_at FROM products WHERE id = ?", {p}), "2025-03-01 10:00:00");
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM sale_items"), 3);
  EXPECT_EQ(st().meta("pulled_total"), "4");
}

TEST_F(PullTest, LocalSaleVoidedThroughTheHostedEditionStaysPushed) {
  set("stock", true);
  std::int64_t p = product(900);
  st().q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at, z_id, pushed) "
         "VALUES (?, 4, 'nagd', 5, 5, '2025-03-09 10:00:00', '2025-03-09 10:00:00', 3, 1)",
         {pid(1)});
  st().q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?, ?, 'Çay', 2, 2.5, 5)",
         {pid(1), p});
  // The element carries no lines, so the two pieces returned to stock, 10 to 12, come from the
  // stored sale_items. pushed must stay 1, since the hosted edition already knows of the void.
  apply(Json::array({el(pid(1), {{"st", "void"}, {"t", 999}, {"items", Json::array()}})}));
  Json s = sale(pid(1));
  EXPECT_EQ(s["status"], "void");
  EXPECT_EQ(s["pushed"], 1);
  EXPECT_EQ(s["z_id"], 3);
  EXPECT_EQ(s["total"], 5.0);  // only the status of an existing sale changes
  EXPECT_EQ(stock(p), 12.0);
}

TEST_F(PullTest, SaleNumberFollowsTheLargestIncludingVoidedSales) {
  // The largest number belongs to a voided sale. Were voided sales left out, numbering would start
  // again below 41.
  st().q("INSERT INTO sales(id, no, method, subtotal, total, status, created_at, received_at) "
         "VALUES ('local00000000001', 41, 'nagd', 1, 1, 'void', '2025-03-09 10:00:00', '2025-03-09 10:00:00')");
  apply(Json::array({el(pid(1)), el(pid(2))}));
  EXPECT_EQ(sale(pid(1))["no"], 42);
  EXPECT_EQ(sale(pid(2))["no"], 43);
}

TEST_F(PullTest, OnlyTheFirstTwoHundredLinesOfASaleAreKept) {
  Json items = Json::array();
  for (int k = 0; k < 205; ++k) items.push_back(Json{{"n", "L" + std::to_string(k)}, {"q", 1}});
  apply(Json::array({el(pid(1), {{"items", items}})}));
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM sale_items"), 200);
}

TEST_F(PullTest, ProductWithCloudIdZeroTakesNoLines) {
  set("stock", true);
  // A product can hold cloud id 0 in the table, while an absent "p", 0 and "0" all mean no
  // product. Matching them by plain equality would take 1 + 2 + 3 pieces from this stock.
  std::int64_t zero = product(0);
  apply(Json::array({el(pid(1), {{"items", {{{"n", "Su"}, {"q", 1}}, {{"p", 0}, {"q", 2}}, {{"p", "0"}, {"q", 3}}}}})}));
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM sale_items WHERE product_id IS NULL"), 3);
  EXPECT_EQ(stock(zero), 10.0);
}

// A pulled sale whose amounts or quantities a till could not upload, or which would
// carry the open day's takings beyond any number, refuses the whole reply: nothing of it
// is applied, push_err says why, and the same rows go again; the next good reply
// applies everything.
TEST_F(PullTest, PulledValuesBeyondWhatATillMayUploadRefuseTheWholeReply) {
  set("stock", true);
  std::int64_t p = product(900);
  // A voided sale adds nothing to the takings, so this 1e308 matters only when the last case makes
  // it ok. With the next sale's 1e308 the sum would be 2e308, beyond the largest double of about
  // 1.8e308.
  st().q("INSERT INTO sales(id, no, method, subtotal, total, status, created_at, received_at) "
         "VALUES (?, 1, 'kart', 1e308, 1e308, 'void', '2025-03-10 08:00:00', '2025-03-10 08:00:00')",
         {pid(90)});
  st().q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at) "
         "VALUES (?, 2, 'kart', 1e308, 1e308, '2025-03-10 08:10:00', '2025-03-10 08:10:00')",
         {pid(91)});
  st().q("INSERT INTO z(id, no, closed_at, closed_by, cnt, cash, card, total, voids) "
         "VALUES (5, 1, '2025-03-09 23:00:00', 'Elvin', 1, 1, 0, 1, 0)");
  // good stands before the bad element in each reply, so its absence afterwards shows that work
  // already done was undone.
  const Json good = el(pid(1), {{"t", 5}, {"items", {{{"p", 900}, {"q", 1}}}}});
  struct Case {
    const char* name;
    Json bad;
  };
  const Case cases[] = {
      {"two lines of 1e308 of one product", el(pid(2), {{"items", {{{"p", 900}, {"q", 1e308}}, {{"p", 900}, {"q", 1e308}}}}})},
      {"a quantity beyond the till's cap", el(pid(2), {{"items", {{{"p", 900}, {"q", 100000.5}}}}})},
      {"a negative quantity beyond the cap", el(pid(2), {{"items", {{{"n", "Geri"}, {"q", "-1e6"}}}}})},
      {"a total that takes the open day beyond any number", el(pid(2), {{"m", "kart"}, {"t", 1e308}})},
      {"a voided sale made ok again, beyond any number", el(pid(90), {{"st", "ok"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply confirms day close 5 as well; pushed staying 0 shows that the refusal covers the
    // whole reply and not just the pull.
    site.queue("pc_push", SiteReply::json(Json{{"z", {5}}, {"pull", {good, c.bad}}}));
    st().q("UPDATE z SET pushed = 0");
    EXPECT_THROW(st().push_site(), std::exception);
    EXPECT_EQ(stock(p), 10.0);
    EXPECT_EQ(st().one("SELECT COUNT(*) FROM sales"), 2);
    EXPECT_EQ(sale(pid(90))["status"], "void");
    EXPECT_EQ(st().one("SELECT pushed FROM z"), 0);
    EXPECT_EQ(st().meta("pull_ack"), "");
    std::string err = st().meta("push_err");
    EXPECT_EQ(err.rfind("2025-03-10 09:03 ", 0), 0u) << err;
    EXPECT_NE(err.find("Məbləğ və ya say çox böyükdür"), std::string::npos) << err;
    // Tills log in and boot, the day's status answers.
    auto [code, r] = call(act("boot"), owner());
    EXPECT_EQ(code, 200) << r.dump();
    EXPECT_EQ(login().empty(), false);
  }
  site.queue("pc_push", SiteReply::json(Json{{"z", {5}}, {"pull", {good}}}));
  st().push_site();
  EXPECT_EQ(stock(p), 9.0);
  EXPECT_EQ(st().meta("push_err"), "");
  EXPECT_EQ(st().meta("pull_ack"), "[{\"id\": \"" + pid(1) + "\", \"st\": \"ok\"}]");
  EXPECT_EQ(st().one("SELECT pushed FROM z"), 1);
}

// The largest quantity a till may upload, and the open day's takings up to the largest
// number, are taken.
TEST_F(PullTest, PulledValuesWithinTheTillsLimitsAreTaken) {
  set("stock", true);
  std::int64_t p = product(900);
  // Both ends of the quantity range are allowed. The two lines cancel out, so the stock ends at
  // 10, and 1e308 + 5 is still a finite number that z_status can work with.
  Json acks = apply(Json::array({el(pid(1), {{"m", "kart"}, {"t", 1e308}, {"items", {{{"p", 900}, {"q", 100000}},
                                                                                       {{"p", 900}, {"q", -100000}}}}}),
                                 el(pid(2), {{"t", 5}})}));
  EXPECT_EQ(acks.size(), 2u);
  EXPECT_EQ(stock(p), 10.0);
  auto [code, r] = call(act("z_status"), owner());
  EXPECT_EQ(code, 200) << r.dump();
}

TEST_F(PullTest, EmptyOrAbsentPullChangesNothing) {
  // Null, false and 0 count as no pull, like the empty list, whereas the string "x" in the next
  // test is an error.
  for (const Json& pull : {Json::array(), Json(nullptr), Json(false), Json(0)}) EXPECT_EQ(apply(pull), Json::array());
  EXPECT_EQ(st().meta("last_pull"), "");
  EXPECT_EQ(st().meta("pulled_total"), "");
}

TEST_F(PullTest, BadShapesFailTheWholeCall) {
  st().set_meta("pulled_total", "3");
  // In the third case a good element precedes the null, so the call may fail after rows were
  // written; each case therefore runs in its own transaction, which is not committed.
  const Json cases[] = {
      "x",
      Json{{"id", pid(1)}},
      Json::array({el(pid(1)), nullptr}),
      Json::array({el(pid(1), {{"s", "x"}})}),
      Json::array({el(pid(1), {{"items", "x"}})}),
      Json::array({el(pid(1), {{"items", {5}}})}),
      Json::array({el(pid(1), {{"items", {{{"p", "1.5"}}}}})}),
  };
  for (const Json& pull : cases) {
    ImmediateTransaction tx(st());
    EXPECT_THROW(cloud::apply_pull(st(), pull), std::exception) << pull.dump();
  }
  // A stored total that is not a number also fails the call, although the element itself is good.
  st().set_meta("pulled_total", "three");
  ImmediateTransaction tx(st());
  EXPECT_THROW(cloud::apply_pull(st(), Json::array({el(pid(1))})), std::exception);
}

}  // namespace
}  // namespace tovra::testing
