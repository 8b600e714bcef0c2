// The push cycle: what is sent and when, the exact payload, the reply applied in one
// transaction or not at all, failures recorded, and changes made while the hosted
// edition answers sent again later.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "cloud/cloud.h"
#include "common/api_error.h"
#include "common/hashing.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/statement_log.h"

namespace tovra::testing {
namespace {

// The tests play the hosted edition through site, which records each pc_push request and answers
// with what the test queued or with a handler. A cycle is checked on both sides: the recorded
// request, and the rows and meta values it leaves behind. Time moves only where a test advances
// the clock.
class PushTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    linked_shop();
  }
  std::int64_t add_product(const std::string& name, double price, std::optional<std::int64_t> site_id = {},
                           bool active = true, std::int64_t pos = 0) {
    return st()
        .q("INSERT INTO products(name, price, cost, site_id, active, pos, updated_at) VALUES (?,?,1,?,?,?,?)",
           {name, price, site_id, active, pos, "2025-03-01 10:00:00"})
        .lastrowid();
  }
  // A stored sale with one line per (product id or none, qty).
  void add_sale(const std::string& id, const std::string& at,
                std::vector<std::pair<std::optional<std::int64_t>, double>> lines = {{std::nullopt, 1}},
                const std::string& status = "ok") {
    // total, discount and cost are fixed whatever the lines say; a line's own total is its
    // quantity times 2.5. Payload amounts therefore show whether they come from the stored sale or
    // are added up from its lines.
    seed::SaleRow s{.id = id, .at = at, .total = 4.5, .method = "kart", .staff_name = "Aysel", .status = status,
                    .discount = 0.5, .cost = 2, .courier = "Rəşad", .no = 1};
    for (const auto& [p, q] : lines) s.lines.push_back({.product_id = p, .name = "Çay", .qty = q, .price = 2.5, .total = q * 2.5});
    seed::add_sale(st(), s);
  }
  void add_z(std::int64_t id, const std::optional<std::string>& opened) {
    st().q("INSERT INTO z(id, no, opened_at, closed_at, closed_by, cnt, cash, card, total, voids) "
           "VALUES (?, ?, ?, '2025-03-09 23:00:00', 'Elvin', 4, 10.5, 2, 12.5, 1)",
           {id, id, opened});
  }
  Json body(size_t k) { return site.calls("pc_push").at(k).json; }
  // A reply that maps every product that has no cloud id to 1000 + its id.
  Json map_all() {
    Json m = Json::object();
    for (Row& r : st().q("SELECT id FROM products WHERE site_id IS NULL").fetchall())
      m[std::to_string(r["id"].get<std::int64_t>())] = 1000 + r["id"].get<std::int64_t>();
    return m;
  }
  std::string sid(int k) {
    char b[32];
    std::snprintf(b, sizeof b, "sale%012d", k);
    return b;
  }
};

TEST_F(PushTest, NotLinkedGivesZeroWithoutContactOrFurtherReads) {
  st().set_meta("site_token", "");
  add_sale(sid(1), "2025-03-10 08:00:00");
  EXPECT_EQ(st().push_site(), 0);
  EXPECT_EQ(site.count(), 0u);
  EXPECT_EQ(st().meta("push_err"), "");
}

TEST_F(PushTest, FirstCycleSendsTheExactPayload) {
  std::int64_t cay = add_product("Çay", 2, std::nullopt, true, 1);
  std::int64_t doner = add_product("Dönər", 4.5, 55, true, 2);
  add_product("Köhnə", 1, 56, false, 3);     // retired but known: sent with active 0
  add_product("Silinmiş", 1, std::nullopt, false, 4);  // retired, never known: not sent
  // The lines cover a product without a cloud id, a line without any product, and a product with
  // both ids. In the payload "l" is the local id and "p" the cloud id, 0 where there is none, so
  // the pairs come out as 1 and 0, 0 and 0, 2 and 55.
  add_sale("aaaaaaaaaaaaaaa1", "2025-03-10 08:00:00", {{cay, 2}, {std::nullopt, 1}, {doner, 0.5}});
  add_z(7, std::nullopt);
  site.queue("pc_push", SiteReply::json(Json{{"done", {"aaaaaaaaaaaaaaa1"}}, {"z", {"7"}}}));
  EXPECT_EQ(st().push_site("1.0.0"), 1);
  auto c = site.calls("pc_push").at(0);
  EXPECT_EQ(c.header("X-Token"), "tok-1");
  // The body is compared as text, so key order, the space after commas and colons, the escaped
  // letters and 2.0 rather than 2 are all part of the expectation. sub is 5.0, matching the total
  // 4.5 plus the discount 0.5, although the lines add up to 8.75.
  std::string want = std::string(R"({"a": "pc_push", "ver": "1.0.0", "full": true, "ack": [], "products": [)") +
      R"({"l": 1, "s": 0, "name": "\u00c7ay", "price": 2.0, "cost": 1.0, "cat": "", "bc": "", )" +
      R"("unit": "\u0259d\u0259d", "quick": 1, "pos": 1, "active": 1}, )" +
      R"({"l": 2, "s": 55, "name": "D\u00f6n\u0259r", "price": 4.5, "cost": 1.0, "cat": "", "bc": "", )" +
      R"("unit": "\u0259d\u0259d", "quick": 1, "pos": 2, "active": 1}, )" +
      R"({"l": 3, "s": 56, "name": "K\u00f6hn\u0259", "price": 1.0, "cost": 1.0, "cat": "", "bc": "", )" +
      R"("unit": "\u0259d\u0259d", "quick": 1, "pos": 3, "active": 0}], )" +
      R"("sales": [{"id": "aaaaaaaaaaaaaaa1", "at": "2025-03-10 08:00:00", "m": "kart", "sn": "Aysel", )" +
      R"("sub": 5.0, "d": 0.5, "t": 4.5, "c": 2.0, "status": "ok", "cr": "R\u0259\u015fad", "items": [)" +
      R"({"l": 1, "p": 0, "n": "\u00c7ay", "q": 2.0, "pr": 2.5, "t": 5.0, "c": 0.0}, )" +
      R"({"l": 0, "p": 0, "n": "\u00c7ay", "q": 1.0, "pr": 2.5, "t": 2.5, "c": 0.0}, )" +
      R"({"l": 2, "p": 55, "n": "\u00c7ay", "q": 0.5, "pr": 2.5, "t": 1.25, "c": 0.0}]}], )" +
      R"("z": [{"k": "7", "no": 7, "opened_at": null, "closed_at": "2025-03-09 23:00:00", "closed_by": "Elvin", )" +
      R"("cnt": 4, "cash": 10.5, "card": 2.0, "total": 12.5, "voids": 1}]})";
  EXPECT_EQ(c.body, want);
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 1);
  EXPECT_EQ(st().one("SELECT pushed FROM z"), 1);
  EXPECT_EQ(st().meta("last_push"), "2025-03-10 09:03:07");
  EXPECT_EQ(st().meta("push_ping"), "1741597387.0");
  EXPECT_EQ(st().one("SELECT v FROM meta WHERE k = 'push_err'"), "");
  EXPECT_EQ(st().pending_push(), 0);
}

TEST_F(PushTest, ProductHashIsSha256OfTheSortedKeyListWithNonAsciiKept) {
  add_product("Çay", 2, 9, true, 1);
  site.queue("pc_push", SiteReply::json(Json::object()));
  st().push_site();
  // The hashed text differs from what travels: its keys are sorted and the letter Ç stays as it
  // is, while the request has its own key order and escapes the letter. A change to this form
  // makes every stored hash stop matching, and the whole catalogue is sent again.
  std::string sorted = R"([{"active": 1, "bc": "", "cat": "", "cost": 1.0, "l": 1, "name": "Çay", "pos": 1, )"
                       R"("price": 2.0, "quick": 1, "s": 9, "unit": "ədəd"}])";
  EXPECT_EQ(st().meta("prod_hash"), sha256_hex(sorted));
  EXPECT_EQ(cloud::product_hash(cloud::product_entries(st())), sha256_hex(sorted));
}

TEST_F(PushTest, MappedCatalogueIsNotSentAgainButAnUnmappedProductKeepsItGoing) {
  add_product("Çay", 2);
  add_product("Kola", 1.5);
  // Applying the map changes each product's "s" from 0 to its new cloud id, 1001 and 1002 here.
  // The stored hash has to allow for that, or the next cycle would see a changed list and send
  // everything again.
  site.queue("pc_push", SiteReply::json(Json{{"map", map_all()}}));
  st().push_site();
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM products WHERE site_id IS NOT NULL"), 2);
  add_sale(sid(1), "2025-03-10 08:00:00");
  st().push_site();
  EXPECT_EQ(body(1)["full"], false);
  EXPECT_FALSE(body(1).contains("products"));

  add_product("Ayran", 1);  // never mapped by the replies below
  for (int k = 0; k < 2; ++k) {
    // Sixty seconds put the last exchange past the fifty-second idle limit, so each pass makes
    // contact whatever is waiting. While one product has no cloud id the whole list of three goes
    // along, not just the new one.
    advance(60);
    st().push_site();
  }
  EXPECT_EQ(body(2)["full"], true);
  EXPECT_EQ(body(3)["full"], true);
  EXPECT_EQ(body(3)["products"].size(), 3u);
}

TEST_F(PushTest, IdleShopIsContactedOnlyWhenTheLastExchangeIsFiftySecondsOld) {
  st().push_site();  // the first cycle carries the (empty) catalogue
  ASSERT_EQ(site.count("pc_push"), 1u);
  advance(20);
  EXPECT_EQ(st().push_site(), 0);
  EXPECT_EQ(site.count("pc_push"), 1u);
  // 20 + 29.5 = 49.5 seconds is still too recent; the half second added below makes exactly 50,
  // which is enough. The idle contact returns 0 because no sale is confirmed, and its request has
  // no "products" key.
  advance(29.5);
  st().push_site();
  EXPECT_EQ(site.count("pc_push"), 1u);
  advance(0.5);
  EXPECT_EQ(st().push_site("2.1"), 0);
  ASSERT_EQ(site.count("pc_push"), 2u);
  EXPECT_EQ(site.calls("pc_push")[1].body, R"({"a": "pc_push", "ver": "2.1", "full": false, "ack": [], "sales": [], "z": []})");
}

TEST_F(PushTest, UnreadablePushPingFailsAnIdleCycleBeforeAnyContact) {
  st().push_site();
  // push_ping is needed to decide whether an idle shop makes contact. Text that is not a number
  // ends the cycle at that point, and push_err stays empty because no exchange was tried.
  st().set_meta("push_ping", "soon");
  EXPECT_THROW(st().push_site(), Failure);
  EXPECT_EQ(site.count("pc_push"), 1u);
  EXPECT_EQ(st().meta("push_err"), "");
}

TEST_F(PushTest, ThreeHundredOneSalesGoOldestFirstThreeHundredThenOne) {
  for (int k = 0; k < 301; ++k) {
    char at[32];
    // The first sale stored gets the newest time: k = 0 gives day 1 + 300 / 60 = 6 at 12:00, while
    // k = 300 gives day 1 at 00:00. Sending in order of storage would include the newest sale in
    // the first 300 and fail the checks below.
    std::snprintf(at, sizeof at, "2025-03-%02d %02d:%02d:00", 1 + (300 - k) / 60, (300 - k) % 24, k % 60);
    add_sale(sid(k), at);
  }
  auto done_all = [](const SiteCall& c) {
    Json ids = Json::array();
    for (const Json& s : c.json["sales"]) ids.push_back(s["id"]);
    return SiteReply::json(Json{{"done", ids}});
  };
  site.on("pc_push", done_all);
  EXPECT_EQ(st().push_site(), 300);
  Json first = body(0)["sales"];
  ASSERT_EQ(first.size(), 300u);
  std::string newest = st().one("SELECT MAX(created_at) FROM sales").get<std::string>();
  for (size_t k = 1; k < first.size(); ++k) EXPECT_LE(first[k - 1]["at"], first[k]["at"]);
  for (const Json& s : first) EXPECT_NE(s["at"], newest);
  EXPECT_EQ(st().pending_push(), 1);
  EXPECT_EQ(st().push_site(), 1);
  EXPECT_EQ(body(1)["sales"][0]["at"], newest);
  EXPECT_EQ(st().pending_push(), 0);
}

TEST_F(PushTest, FiftyZRecordsPerCycleLowestIdFirst) {
  for (int k = 1; k <= 53; ++k) add_z(k, "2025-03-01 08:00:00");
  // The request carries "k" as text while this handler confirms with integers, so both forms must
  // lead to the same rows. 53 records need two cycles, 50 and then 3.
  site.on("pc_push", [](const SiteCall& c) {
    Json z = Json::array();
    for (const Json& e : c.json["z"]) z.push_back(std::stoi(e["k"].get<std::string>()));  // integers do too
    return SiteReply::json(Json{{"z", z}});
  });
  st().push_site();
  ASSERT_EQ(body(0)["z"].size(), 50u);
  EXPECT_EQ(body(0)["z"][0]["k"], "1");
  EXPECT_EQ(body(0)["z"][49]["k"], "50");
  EXPECT_EQ(st().pending_push(), 3);
  st().push_site();
  EXPECT_EQ(body(1)["z"].size(), 3u);
  EXPECT_EQ(st().pending_push(), 0);
}

TEST_F(PushTest, SaleVoidedWhileTheExchangeIsInFlightIsSentAgainAsVoid) {
  add_sale(sid(1), "2025-03-10 08:00:00");
  Headers owner_h = owner();
  // The void runs while the push waits for its reply, so it can only finish if the push does not
  // hold the Store lock meanwhile. The status check keeps the second cycle from voiding again.
  site.on("pc_push", [&](const SiteCall& c) {
    if (c.json["sales"].size() == 1 && c.json["sales"][0]["status"] == "ok") {
      auto [code, r] = st().api(Json{{"a", "sale_void"}, {"id", sid(1)}}, owner_h, "10.0.0.5");
      EXPECT_EQ(code, 200) << r.dump();
    }
    return SiteReply::json(Json{{"done", {sid(1)}}});
  });
  // The reply confirms the id and it is counted, but the row has changed since it was read for
  // sending. Marking it pushed would lose the void, so pushed stays 0 and the next cycle sends it
  // again.
  EXPECT_EQ(st().push_site(), 1);
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 0);
  EXPECT_EQ(st().push_site(), 1);
  EXPECT_EQ(body(1)["sales"][0]["status"], "void");
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 1);
}

TEST_F(PushTest, ProductRenamedWhileTheExchangeIsInFlightIsSentInALaterCycle) {
  std::int64_t p = add_product("Çay", 2);
  // The rename falls between reading the list and applying the reply. If the stored hash were
  // taken from the table at that later moment, it would already cover the new name and the rename
  // would not be sent.
  site.on("pc_push", [&](const SiteCall& c) {
    if (site.count("pc_push") == 1)  // the owner renames it while the first list travels
      st().q("UPDATE products SET name = 'Yaşıl çay', updated_at = '2025-03-10 09:03:08' WHERE id = ?", {p});
    Json m = Json::object();
    for (const Json& e : c.json.value("products", Json::array()))
      if (e["s"] == 0) m[std::to_string(e["l"].get<std::int64_t>())] = 500;
    return SiteReply::json(Json{{"map", m}});
  });
  st().push_site();
  EXPECT_EQ(body(0)["products"][0]["name"], "Çay");
  EXPECT_EQ(st().one("SELECT site_id FROM products"), 500);
  st().push_site();
  ASSERT_EQ(site.count("pc_push"), 2u);
  EXPECT_EQ(body(1)["full"], true);
  EXPECT_EQ(body(1)["products"][0]["name"], "Yaşıl çay");
  EXPECT_EQ(body(1)["products"][0]["s"], 500);
  advance(60);
  st().push_site();
  EXPECT_EQ(body(2)["full"], false);  // now the stored hash covers what was sent
}

TEST_F(PushTest, SecondPushWhileOneRunsGivesZeroAtOnce) {
  add_sale(sid(1), "2025-03-10 08:00:00");
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  site.on("pc_push", [released](const SiteCall&) {
    released.wait();
    return SiteReply::json(Json{{"done", {"sale000000000001"}}});
  });
  auto first = std::async(std::launch::async, [&] { return st().push_site(); });
  // Without this wait the second push could start before the first and do the work itself. The
  // second must return 0 at once: if it waited for the first to end, the test would not reach
  // go.set_value() and both would hang.
  ASSERT_TRUE(site.wait_for(1, std::chrono::seconds(5), "pc_push"));
  EXPECT_EQ(st().push_site(), 0);
  // API actions go on meanwhile: the Store lock is free.
  auto [code, r] = call(act("z_status"), owner());
  EXPECT_EQ(code, 200);
  go.set_value();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(site.count("pc_push"), 1u);
}

TEST_F(PushTest, DoneIdsThatWereNotSentAreCountedButChangeNothing) {
  add_sale(sid(1), "2025-03-10 08:00:00");
  st().q("UPDATE sales SET pushed = 0");
  // The return value is the length of "done", here 3, not the number of rows changed. The unknown
  // id and the number 5 match no sale and are not treated as errors.
  site.queue("pc_push", SiteReply::json(Json{{"done", {"zzzzzzzzzzzzzzzz", 5, sid(1)}}}));
  EXPECT_EQ(st().push_site(), 3);
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 1);
}

TEST_F(PushTest, ReplyWithoutDoneGivesZeroButAppliesTheRest) {
  std::int64_t p = add_product("Çay", 2);
  add_sale(sid(1), "2025-03-10 08:00:00");
  add_z(3, std::nullopt);
  // Ids may come back as text or as numbers: the cloud id is "77" here, the day close the integer
  // 3. The unconfirmed sale keeps pushed 0 and goes again, while the pulled one is stored as
  // pushed so that it does not travel back.
  site.queue("pc_push",
             SiteReply::json(Json{{"map", {{std::to_string(p), "77"}}},
                                  {"z", {3}},
                                  {"pull", {{{"id", "pulled0000000001"}, {"st", "ok"}, {"t", 3}}}}}));
  EXPECT_EQ(st().push_site(), 0);
  EXPECT_EQ(st().one("SELECT site_id FROM products"), 77);
  EXPECT_EQ(st().one("SELECT pushed FROM z"), 1);
  EXPECT_EQ(st().one("SELECT pushed FROM sales WHERE id = ?", {sid(1)}), 0);
  EXPECT_EQ(st().one("SELECT pushed FROM sales WHERE id = 'pulled0000000001'"), 1);
  EXPECT_EQ(st().meta("pull_ack"), R"([{"id": "pulled0000000001", "st": "ok"}])");
  EXPECT_EQ(st().meta("last_push"), "2025-03-10 09:03:07");
  EXPECT_EQ(st().meta("push_ping"), "1741597387.0");
}

TEST_F(PushTest, AcknowledgementsTravelWithTheNextCycleAndAreThenReplaced) {
  site.queue("pc_push", SiteReply::json(Json{{"pull", {{{"id", "pulled0000000001"}, {"st", "void"}}}}}));
  st().push_site();
  // The clock has not moved since the first cycle, so only the waiting acknowledgement brings
  // about this contact. Its reply carries no pull, and the stored list becomes empty.
  st().push_site();  // not idle: the acknowledgements wait to be sent
  ASSERT_EQ(site.count("pc_push"), 2u);
  EXPECT_EQ(site.calls("pc_push")[1].body,
            R"({"a": "pc_push", "ver": "", "full": false, "ack": [{"id": "pulled0000000001", "st": "void"}], )"
            R"("sales": [], "z": []})");
  EXPECT_EQ(st().meta("pull_ack"), "[]");
  st().set_meta("pull_ack", "not json");
  advance(60);
  st().push_site();
  EXPECT_EQ(body(2)["ack"], Json::array());
}

TEST_F(PushTest, ReloginReplyRecordsTheErrorEmptiesTheTokenAndLaterCyclesDoNothing) {
  add_sale(sid(1), "2025-03-10 08:00:00");
  site.queue("pc_push", SiteReply::raw(401, R"({"error": "Token etibarsızdır", "relogin": true})", "application/json"));
  ApiError e = api_error([&] { st().push_site(); });
  EXPECT_EQ(e.code, 401);
  EXPECT_EQ(e.extra, Json({{"relogin", true}}));
  EXPECT_EQ(st().meta("push_err"), "2025-03-10 09:03 Token etibarsızdır");
  EXPECT_EQ(st().meta("site_token"), "");
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 0);
  // Two minutes are past the idle limit, so the lack of contact comes from the emptied token and
  // not from the timing.
  advance(120);
  EXPECT_EQ(st().push_site(), 0);
  EXPECT_EQ(site.count("pc_push"), 1u);
}

TEST_F(PushTest, NetworkFailureIsRecordedAndEverythingGoesAgainLater) {
  add_sale(sid(1), "2025-03-10 08:00:00");
  // No answer at all gives code 0, unlike the 401 above, and the token stays because nothing has
  // rejected it. The sale was not marked as pushed, so the next cycle sends it again, and that
  // success clears push_err.
  site.queue("pc_push", SiteReply::stalled());
  ApiError e = api_error([&] { st().push_site(); });  // the fixture's 2 s time-out
  EXPECT_EQ(e.code, 0);
  std::string err = st().meta("push_err");
  EXPECT_EQ(err.rfind("2025-03-10 09:03 İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << err;
  EXPECT_EQ(st().meta("site_token"), "tok-1");
  site.queue("pc_push", SiteReply::json(Json{{"done", {sid(1)}}}));
  EXPECT_EQ(st().push_site(), 1);
  EXPECT_EQ(st().meta("push_err"), "");
  EXPECT_EQ(body(1)["sales"][0]["id"], sid(1));
}

TEST_F(PushTest, ReplyThatCannotBeAppliedUndoesItselfWholly) {
  std::int64_t p = add_product("Çay", 2);
  add_sale(sid(1), "2025-03-10 08:00:00");
  add_z(3, std::nullopt);
  // An older error is put in place to show that a reply which cannot be applied neither replaces
  // nor clears it.
  st().set_meta("push_err", "2025-03-10 08:00 köhnə xəta");
  const Json good_pull = Json::array({{{"id", "pulled0000000001"}, {"t", 3}}});
  // Builds a reply that would be applied in full except for the one key replaced. The map, the
  // confirmations and the pulled sale are otherwise valid, so any trace of them in the tables
  // would show that part of a bad reply was committed.
  auto reply = [&](const char* key, const Json& v) {
    Json r{{"map", {{std::to_string(p), 9}}}, {"done", {sid(1)}}, {"z", {3}}, {"pull", good_pull}};
    r[key] = v;
    return r;
  };
  const Json cases[] = {
      reply("map", {{"x1", 9}}),
      reply("map", {{std::to_string(p), "nine"}}),
      reply("map", Json::array({1})),
      reply("z", {"three"}),
      reply("done", "x"),
      reply("pull", "x"),
      reply("pull", Json::array({nullptr})),
      reply("pull", Json::array({{{"id", "pulled0000000002"}, {"s", "x"}}})),
      Json::array({1}),
  };
  for (const Json& r : cases) {
    site.queue("pc_push", SiteReply::json(r));
    EXPECT_THROW(st().push_site(), std::exception) << r.dump();
    EXPECT_EQ(st().one("SELECT site_id FROM products"), nullptr) << r.dump();
    EXPECT_EQ(st().one("SELECT pushed FROM sales"), 0) << r.dump();
    EXPECT_EQ(st().one("SELECT pushed FROM z"), 0) << r.dump();
    EXPECT_EQ(st().one("SELECT COUNT(*) FROM sales"), 1) << r.dump();
    EXPECT_EQ(st().meta("pull_ack"), "") << r.dump();
    EXPECT_EQ(st().meta("prod_hash"), "") << r.dump();
    EXPECT_EQ(st().meta("push_err"), "2025-03-10 08:00 köhnə xəta") << r.dump();
    EXPECT_EQ(st().meta("last_push"), "") << r.dump();
  }
  // A success body that is not JSON fails the cycle without any record either.
  site.queue("pc_push", SiteReply::raw(200, "<html>"));
  EXPECT_THROW(st().push_site(), Failure);
  EXPECT_EQ(st().meta("push_err"), "2025-03-10 08:00 köhnə xəta");
  // The next cycle sends the same rows again.
  site.queue("pc_push", SiteReply::json(reply("pull", Json::array())));
  EXPECT_EQ(st().push_site(), 1);
  // The nine bad replies are calls 0 to 8 and the HTML body is call 9, so the good cycle is call
  // 10.
  EXPECT_EQ(body(std::size(cases) + 1)["sales"][0]["id"], sid(1));
  EXPECT_EQ(st().pending_push(), 0);
}

// Replies nested far beyond the reader's bound, in each place a reply is read: the
// cycle fails, nothing of it is applied, and the next good reply applies everything.
TEST_F(PushTest, DeeplyNestedRepliesFailTheCycleAndTheNextGoodOneRepairsIt) {
  add_sale(sid(1), "2025-03-10 08:00:00");
  const std::string deep = nested_json(50000);
  // In turn the nesting sits under an extra key "x", inside "done" beside a valid id, in a pulled
  // id, and in the error text of a 401. The first shows that nesting outside the expected keys
  // fails the reply too; the last that "relogin" in a body that cannot be read does not empty the
  // token.
  const SiteReply replies[] = {
      SiteReply::raw(200, "{\"done\": [\"" + sid(1) + "\"], \"x\": " + deep + "}", "application/json"),
      SiteReply::raw(200, "{\"done\": [" + deep + ", \"" + sid(1) + "\"]}", "application/json"),
      SiteReply::raw(200, "{\"pull\": [{\"id\": " + deep + "}]}", "application/json"),
      SiteReply::raw(401, "{\"error\": " + deep + ", \"relogin\": true}", "application/json"),
  };
  for (const SiteReply& r : replies) {
    site.queue("pc_push", r);
    EXPECT_THROW(st().push_site(), std::exception) << r.body.substr(0, 30);
    EXPECT_EQ(st().one("SELECT pushed FROM sales"), 0);
    EXPECT_EQ(st().meta("site_token"), "tok-1");
  }
  EXPECT_EQ(st().meta("push_err"), "2025-03-10 09:03 Sayt xətası 401");
  site.queue("pc_push", SiteReply::json(Json{{"done", {sid(1)}}}));
  EXPECT_EQ(st().push_site(), 1);
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 1);
  EXPECT_EQ(st().meta("push_err"), "");
}

// The stored acknowledgements are read with the same bound: text nested beyond it is
// sent as an empty list.
TEST_F(PushTest, StoredAcknowledgementsNestedTooDeeplyAreSentAsAnEmptyList) {
  st().push_site();
  st().set_meta("pull_ack", nested_json(50000));
  advance(60);
  st().push_site();
  ASSERT_EQ(site.count("pc_push"), 2u);
  EXPECT_EQ(body(1)["ack"], Json::array());
}

// A reply dribbling in within the silence limit ends at the deadline: recorded as a
// network failure, the push lock free again, and the next cycle sends the same rows.
TEST_F(PushTest, TrickledReplyEndsAtTheDeadlineAndTheNextCycleRuns) {
  // Pieces 300 ms apart do not reach the silence limit, so that limit alone would let the reply
  // run on. The three-second deadline for the whole exchange ends it, with the same code and
  // message as a stalled reply.
  StoreDeps d = site.deps(2);
  d.site_deadline = 3;
  reopen(d);
  add_sale(sid(1), "2025-03-10 08:00:00");
  site.queue("pc_push", SiteReply::trickled(SiteReply::json(Json{{"done", {sid(1)}}}), std::chrono::milliseconds(300)));
  ApiError e = api_error([&] { store().push_site(); });
  EXPECT_EQ(e.code, 0);
  std::string err = store().meta("push_err");
  EXPECT_EQ(err.rfind("2025-03-10 09:03 İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << err;
  EXPECT_EQ(store().one("SELECT pushed FROM sales"), 0);
  site.queue("pc_push", SiteReply::json(Json{{"done", {sid(1)}}}));
  EXPECT_EQ(store().push_site(), 1);
  EXPECT_EQ(body(1)["sales"][0]["id"], sid(1));
}

// A re-link while a push with the old token waits: the old exchange's "relogin" reply
// leaves the new token (and writes no error of the old link); its success reply leaves
// the cleared product hash, so the next cycle sends the whole catalogue.
TEST_F(PushTest, ReplyOfAnExchangeWithTheOldTokenNeverUndoesANewerLink) {
  st().set_meta("site_token", "old");
  add_product("Çay", 2, 40);
  add_sale(sid(1), "2025-03-10 08:00:00");
  // Links the shop anew from inside the exchange, then answers the old request. The check on the
  // token keeps exchanges under the new one from linking again. reply is captured by value because
  // this function has returned by the time the handler runs.
  auto relink_then = [&](SiteReply reply) {
    site.on("pc_push", [&, reply](const SiteCall& c) {
      if (c.header("X-Token") == "old") {
        site.queue("login", SiteReply::json(Json{{"token", "new"}}));
        st().link_site("0501234567", "sirr-123", false);
      }
      return reply;
    });
  };

  relink_then(SiteReply::raw(401, R"({"error": "Token etibarsızdır", "relogin": true})", "application/json"));
  ApiError e = api_error([&] { st().push_site(); });
  EXPECT_EQ(e.code, 401);
  EXPECT_EQ(st().meta("site_token"), "new");
  EXPECT_EQ(st().meta("push_err"), "");

  st().set_meta("site_token", "old");
  relink_then(SiteReply::json(Json{{"done", {sid(1)}}}));
  EXPECT_EQ(st().push_site(), 1);
  EXPECT_EQ(st().meta("site_token"), "new");
  // Had the old exchange stored its product hash here, the next cycle would take the catalogue as
  // already known to the new link and leave it out.
  EXPECT_EQ(st().meta("prod_hash"), "");
  EXPECT_EQ(st().one("SELECT pushed FROM sales"), 1);  // what the hosted edition confirmed stands
  site.on("pc_push", [](const SiteCall&) { return SiteReply::json(Json::object()); });
  st().push_site();
  EXPECT_EQ(site.calls("pc_push").back().header("X-Token"), "new");
  EXPECT_EQ(site.calls("pc_push").back().json["full"], true);

  // The relogin reply of the current token still unlinks.
  site.queue("pc_push", SiteReply::raw(401, R"({"error": "Token etibarsızdır", "relogin": true})", "application/json"));
  add_sale(sid(2), "2025-03-10 08:30:00");
  EXPECT_THROW(st().push_site(), ApiError);
  EXPECT_EQ(st().meta("site_token"), "");
}

// "map" names only products sent in this cycle and never cloud id 0; "z" confirms only
// the day closes sent.
TEST_F(PushTest, MapAndZActOnlyOnWhatThisCycleSent) {
  std::int64_t cay = add_product("Çay", 2, 40, true, 1);
  std::int64_t kola = add_product("Kola", 1.5, std::nullopt, true, 2);
  std::int64_t retired = add_product("Köhnə", 1, std::nullopt, false, 3);  // not sent
  for (int k = 1; k <= 51; ++k) add_z(k, std::nullopt);  // one cycle sends 50
  Json all_z = Json::array();
  for (int k = 1; k <= 51; ++k) all_z.push_back(k);
  // The map offers 0 for a product with a cloud id and for one without, and 77 for a product that
  // was not sent; none of the three may be stored. "z" confirms 51 records although only ids 1 to
  // 50 went out.
  site.queue("pc_push", SiteReply::json(Json{{"map", {{std::to_string(cay), 0}, {std::to_string(kola), 0},
                                                      {std::to_string(retired), 77}}},
                                             {"z", all_z}}));
  st().push_site();
  ASSERT_EQ(body(0)["products"].size(), 2u);
  EXPECT_EQ(st().one("SELECT site_id FROM products WHERE id = ?", {cay}), 40);
  EXPECT_EQ(st().one("SELECT site_id FROM products WHERE id = ?", {kola}), nullptr);
  EXPECT_EQ(st().one("SELECT site_id FROM products WHERE id = ?", {retired}), nullptr);
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM z WHERE pushed = 1"), 50);
  EXPECT_EQ(st().one("SELECT pushed FROM z WHERE id = 51"), 0);
  // Kola is still unmapped: the list goes again, and so does the day close never sent.
  site.queue("pc_push", SiteReply::json(Json{{"map", {{std::to_string(kola), 41}}}, {"z", {51}}}));
  st().push_site();
  EXPECT_EQ(body(1)["full"], true);
  EXPECT_EQ(body(1)["z"].size(), 1u);
  EXPECT_EQ(st().one("SELECT site_id FROM products WHERE id = ?", {kola}), 41);
  EXPECT_EQ(st().pending_push(), 0);
}

// A stored push_ping in the future (the clock was set back) counts as stale.
TEST_F(PushTest, PushPingInTheFutureCountsAsStale) {
  st().push_site();
  // An hour ahead makes the age of the last exchange negative. Taken as fresh, it would keep an
  // idle shop silent until the clock caught up; instead contact is made and the current time is
  // stored.
  st().set_meta("push_ping", std::to_string(1741597387 + 3600));
  EXPECT_EQ(st().push_site(), 0);
  EXPECT_EQ(site.count("pc_push"), 2u);
  EXPECT_EQ(st().meta("push_ping"), "1741597387.0");
}

// A token that cannot travel in a header (stored before links checked it) fails the
// cycle before any traffic and says so where the window shows push failures.
TEST_F(PushTest, StoredTokenThatCannotTravelIsRecordedAsTheCyclesFailure) {
  // A line break inside X-Token would end that header and start another, so the token has to be
  // refused before any request goes out.
  st().set_meta("site_token", "tok\r\nX-Evil: 1");
  add_sale(sid(1), "2025-03-10 08:00:00");
  EXPECT_THROW(st().push_site(), ApiError);
  EXPECT_EQ(site.count(), 0u);
  std::string err = st().meta("push_err");
  EXPECT_EQ(err.rfind("2025-03-10 09:03 ", 0), 0u) << err;
  EXPECT_GT(err.size(), 17u);
}

TEST_F(PushTest, UnsentSalesAreFoundWithoutReadingTheWholeHistory) {
  std::string plan;
  // The index must serve both the filter and the order: a TEMP B-TREE step in SQLite's plan would
  // mean that the unsent sales are sorted on each read. The query is written out here, so the test
  // speaks only for this wording of it.
  for (Row& r : st().q("EXPLAIN QUERY PLAN SELECT id FROM sales WHERE pushed = 0 ORDER BY created_at LIMIT 300").fetchall())
    plan += r["detail"].get<std::string>() + "\n";
  EXPECT_NE(plan.find("idx_sales_unpushed"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(PushTest, PendingCountsEveryUnsentSaleAndDayClose) {
  // 450 sales are more than the 300 one cycle carries, so the count must not stop at that limit.
  // With the three day closes it is 453; the sale marked as pushed is left out.
  for (int k = 0; k < 450; ++k) add_sale(sid(k), "2025-03-10 08:00:00", {});
  for (int k = 1; k <= 3; ++k) add_z(k, std::nullopt);
  add_sale("pushed0000000001", "2025-03-10 08:00:00", {});
  st().q("UPDATE sales SET pushed = 1 WHERE id = 'pushed0000000001'");
  EXPECT_EQ(st().pending_push(), 453);
}

// The count is kept by the database as sales change; whatever writes them, it stays the
// number of unsent rows.
TEST_F(PushTest, PendingFollowsEveryChangeOfTheUnsentSales) {
  auto counted = [&] {
    return st().one("SELECT (SELECT COUNT(*) FROM sales WHERE pushed = 0) + (SELECT COUNT(*) FROM z WHERE pushed = 0)")
        .get<std::int64_t>();
  };
  // The steps run in order and build on each other. The count goes 3, then 4 with the day close, 2
  // after two sales are confirmed and a pushed one is pulled, 3 after the void, 3 again, 2 and 2
  // after the deletions, 1 when all sales are marked sent, and 3 at the end. The day close stays
  // unsent throughout.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"three sales stored", [&] { for (int k = 1; k <= 3; ++k) add_sale(sid(k), "2025-03-10 08:00:00"); }},
      {"a day close", [&] { add_z(1, std::nullopt); }},
      {"two confirmed, a sale pulled",
       [&] {
         site.queue("pc_push", SiteReply::json(Json{{"done", {sid(1), sid(2)}},
                                                    {"pull", {{{"id", "pulled0000000001"}, {"st", "ok"}, {"t", 3}}}}}));
         st().push_site();
       }},
      {"a confirmed sale voided", [&] { ok(act("sale_void", Json{{"id", sid(1)}}), owner()); }},
      {"an unsent sale changed otherwise", [&] { st().q("UPDATE sales SET pushed = 0, total = 5 WHERE id = ?", {sid(3)}); }},
      {"an unsent sale deleted", [&] { st().q("DELETE FROM sales WHERE id = ?", {sid(3)}); }},
      {"a sent sale deleted", [&] { st().q("DELETE FROM sales WHERE id = ?", {sid(2)}); }},
      {"all marked sent", [&] { st().q("UPDATE sales SET pushed = 1"); }},
      {"all marked unsent", [&] { st().q("UPDATE sales SET pushed = 0"); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    EXPECT_EQ(st().pending_push(), counted()) << what;
  }
  EXPECT_EQ(st().pending_push(), 3);  // sid(1), the pulled sale and the day close
}

TEST_F(PushTest, PendingIsReadWithoutCountingTheSales) {
  for (int k = 1; k <= 3; ++k) add_sale(sid(k), "2025-03-10 08:00:00");
  // The log starts after the sales are stored, so it holds only what pending_push runs: a single
  // statement, which must not read the sales table.
  StatementLog log(st());
  EXPECT_EQ(st().pending_push(), 3);
  ASSERT_EQ(log.statements().size(), 1u);
  EXPECT_EQ(log.statements()[0].find("FROM sales"), std::string::npos) << log.statements()[0];
}

// A database made before the count was kept starts it from its rows.
TEST_F(PushTest, PendingOfAnOlderDatabaseStartsFromItsRows) {
  for (int k = 1; k <= 4; ++k) add_sale(sid(k), "2025-03-10 08:00:00");
  st().q("UPDATE sales SET pushed = 1 WHERE id = ?", {sid(4)});
  // The triggers go together with the table they maintain, or storing sale 5 below would fire one
  // that writes to a table no longer there. Without them sale 5 is counted nowhere, so only a
  // fresh count of the rows gives 4: sales 1, 2, 3 and 5.
  st().q("DROP TRIGGER unsent_sales_insert");
  st().q("DROP TRIGGER unsent_sales_delete");
  st().q("DROP TRIGGER unsent_sales_update");
  st().q("DROP TABLE unsent_sales");
  add_sale(sid(5), "2025-03-10 08:00:00");
  // Setting user_version back makes reopen() treat this as an older database and build the count
  // again. The sale added afterwards shows that the triggers are back as well, taking it from 4 to
  // 5.
  st().q("PRAGMA user_version = 4");
  reopen();
  EXPECT_EQ(st().pending_push(), 4);
  add_sale(sid(6), "2025-03-10 08:00:00");
  EXPECT_EQ(st().pending_push(), 5);
}

}  // namespace
}  // namespace tovra::testing
