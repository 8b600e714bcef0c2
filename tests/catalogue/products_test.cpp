// Product actions through the API: create, edit, flags, order, retire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/api_error.h"
#include "common/json_text.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// Posts product actions as JSON through ok or call, then checks the reply's product list and the
// rows read straight from the database. Most tests seed rows with add_product first; ids count up
// from 1 in each test, which is why requests and column checks use literal numbers. Rows that no
// action could produce directly, such as one with a site_id, are set by SQL before the request.
// Where a timestamp matters, set_time comes before the action that should stamp it. Reply text is
// compared whole in places, so key order and number format count too.
class ProductActions : public CatalogueTest {
 protected:
  // Many rows at once, inside one transaction so set-up stays quick.
  void add_products(int n, int first_pos = 1) {
    store().q("BEGIN");
    // Positions run from first_pos without gaps: add_products(999) gives "Mal 0" at position 1 up
    // to "Mal 998" at position 999.
    for (int k = 0; k < n; ++k) add_product("Mal " + std::to_string(k), 1, first_pos + k);
    store().q("COMMIT");
  }
  // For refusals alone: a success fails the status check here and, having no error text, returns
  // an empty string that fails the caller's comparison too.
  std::string error_of(const std::string& request, const Headers& h) {
    auto [status, reply] = call(request, h);
    EXPECT_EQ(status, 400) << reply.dump();
    return reply.value("error", "");
  }
  // Keeps the order of the reply, so comparing the result checks the sorting of the list as well
  // as its members.
  Json ids_of(const Json& products) {
    Json ids = Json::array();
    for (const Json& p : products) ids.push_back(p["id"]);
    return ids;
  }
};

// ---- access

TEST_F(ProductActions, EveryActionChecksSessionThenPinThenOwnerBeforeReadingAnything) {
  std::int64_t id = add_product("Cola");
  struct Case {
    const char* request;
    bool owner_only;
  };
  // Requests that name a product use id 1, the row just added, and each would leave a visible
  // change if let through. That lets the checks after the loop prove that refused requests wrote
  // nothing.
  const Case cases[] = {
      {R"({"a": "product_save", "p": {"name": "Yeni"}})", true},
      {R"({"a": "product_bulk", "text": "Su 1"})", true},
      {R"({"a": "product_star", "id": 1, "quick": 0})", true},
      {R"({"a": "product_order", "ids": [1]})", true},
      {R"({"a": "product_delete", "id": 1})", true},
      {R"({"a": "product_soldout", "id": 1, "so": 1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto [s1, r1] = call(c.request, Headers{});
    EXPECT_EQ(s1, 401);
    EXPECT_EQ(json_text(r1), R"({"ok": false, "error": "Giriş lazımdır", "relogin": true})");
    // The device session is valid here and the PIN is wrong, so the reply asks for the PIN again
    // with "repin" instead of a new login with "relogin".
    auto [s2, r2] = call(c.request, Headers{{"x-token", token}, {"x-staff", "1"}, {"x-pin", "9999"}});
    EXPECT_EQ(s2, 403);
    EXPECT_EQ(json_text(r2), R"({"ok": false, "error": "PIN təsdiqlənmədi — yenidən daxil olun", "repin": true})");
    auto [s3, r3] = call(c.request, cashier());
    if (c.owner_only) {
      EXPECT_EQ(s3, 403);
      EXPECT_EQ(json_text(r3), R"({"ok": false, "error": "Bu bölmə yalnız sahib üçündür"})");
    } else {
      EXPECT_EQ(s3, 200);
    }
  }
  // Only the cashier's sold-out mark went through.
  EXPECT_EQ(active_count(), 1);
  EXPECT_EQ(column(id, "soldout"), 1);
  // product_star would have made quick 0 and product_order would have made pos 1, so the seeded
  // values show that neither ran.
  EXPECT_EQ(column(id, "quick"), 1);
  EXPECT_EQ(column(id, "pos"), 0);
}

// ---- product_save

TEST_F(ProductActions, SaveCreatesProductAndRepliesWithListThenId) {
  add_product("Köhnə", 2, 4);
  // Mixes values to be tidied with values to be ignored. The comma price becomes 4.5, the negative
  // cost 0.0, and runs of white space in the texts shrink to one space; stock, ph and so are not
  // taken from the request on creation.
  Json r = ok(R"({"a": "product_save", "p": {"name": "  Dönər \t dürüm ", "price": "4,5", "cost": -3,
      "cat": "Yeməklər", "bc": " 4 7600 ", "unit": "porsiya", "quick": 1, "stock": 50, "ph": "x.jpg",
      "so": 1, "ds": "İsti  və dadlı", "ru": "Дёнер", "en": "Doner", "mn": 0}})");
  EXPECT_EQ(json_text(r["products"][1]),
            R"({"id": 2, "name": "Dönər dürüm", "price": 4.5, "cost": 0.0, "cat": "Yeməklər", "bc": "47600", )"
            R"("unit": "porsiya", "stock": 0.0, "quick": 1, "ds": "İsti və dadlı", "ph": "", "ru": "Дёнер", )"
            R"("en": "Doner", "mn": 0, "so": 0})");
  r.erase("products");
  EXPECT_EQ(json_text(r), R"({"ok": true, "id": 2})");
  // One past the highest active position: the seeded product holds 4.
  EXPECT_EQ(column(2, "pos"), 5);
  EXPECT_EQ(column(2, "updated_at"), "2025-03-10 09:03:07");
  EXPECT_TRUE(column(2, "site_id").is_null());
}

TEST_F(ProductActions, SaveReplyKeysComeInOrder) {
  Json r = ok(R"({"a": "product_save", "p": {"name": "Su"}})");
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "products", "id"}));
}

TEST_F(ProductActions, SaveWithoutUsableNameIsRefused) {
  // A p that is not an object counts as having no name, and so does a name made of white space,
  // including the no-break space and the ideographic space. All get the same refusal, not an
  // unexpected failure.
  const char* requests[] = {
      R"({"a": "product_save"})",
      R"({"a": "product_save", "p": "Cola"})",
      R"({"a": "product_save", "p": ["Cola"]})",
      R"({"a": "product_save", "p": {"price": 2}})",
      R"({"a": "product_save", "p": {"name": " \t\n\u00a0\u3000 "}})",
      R"({"a": "product_save", "p": {"name": null}})",
  };
  for (const char* req : requests) EXPECT_EQ(error_of(req, owner()), "Malın adını yazın") << req;
  EXPECT_EQ(active_count(), 0);
}

TEST_F(ProductActions, BarcodeLosesEveryWhiteSpaceCharacterAndIsCutTo40) {
  ok(R"({"a": "product_save", "p": {"name": "A", "bc": " 12 34\t56\u00a078 "}})");
  EXPECT_EQ(column(1, "barcode"), "12345678");
  // The leading 1 tells the two ends apart: the stored value must be the 1 and 39 nines, so the
  // cut drops characters from the end.
  std::string long_bc(45, '9');
  long_bc[0] = '1';
  ok(R"({"a": "product_save", "p": {"name": "B", "bc": ")" + long_bc + R"("}})");
  EXPECT_EQ(column(2, "barcode"), long_bc.substr(0, 40));
  ok(R"({"a": "product_save", "p": {"name": "C", "bc": 4760001}})");
  EXPECT_EQ(column(3, "barcode"), "4760001");
}

TEST_F(ProductActions, FalseBarcodeIsEmptyAndSkipsTheUniquenessTest) {
  // The number 0 is treated as no barcode and is not stored as the text "0". The next two saves
  // succeed because empty barcodes do not conflict with each other.
  ok(R"({"a": "product_save", "p": {"name": "A", "bc": 0}})");
  ok(R"({"a": "product_save", "p": {"name": "B", "bc": false}})");
  ok(R"({"a": "product_save", "p": {"name": "C", "bc": ""}})");
  EXPECT_EQ(column(1, "barcode"), "");
  EXPECT_EQ(column(2, "barcode"), "");
  EXPECT_EQ(column(3, "barcode"), "");
}

TEST_F(ProductActions, BarcodeBelongsToOneActiveProduct) {
  for (int k = 0; k < 7; ++k) add_product("Mal " + std::to_string(k));
  ok(R"({"a": "product_save", "p": {"id": 7, "name": "Mal", "bc": "4760"}})");
  // Saving product 7 again with its own barcode is no conflict.
  ok(R"({"a": "product_save", "p": {"id": 7, "name": "Mal 7", "bc": "47 60"}})");
  // The conflict is tested on edits as well as on creation; product 7 owns the code in both cases.
  EXPECT_EQ(error_of(R"({"a": "product_save", "p": {"id": 3, "name": "X", "bc": "4760"}})", owner()),
            "Bu barkod başqa malda var");
  EXPECT_EQ(error_of(R"({"a": "product_save", "p": {"name": "Yeni", "bc": "4760"}})", owner()),
            "Bu barkod başqa malda var");
  // Ids start at 1 and the names at 0, so product 3 was seeded as "Mal 2". The refused edit must
  // not have written its other fields either.
  EXPECT_EQ(column(3, "name"), "Mal 2");
  EXPECT_EQ(active_count(), 7);
  // Retiring product 7 releases its barcode, so the edit of product 3 that was refused above now
  // goes through.
  ok(R"({"a": "product_delete", "id": 7})");
  ok(R"({"a": "product_save", "p": {"id": 3, "name": "X", "bc": "4760"}})");
  EXPECT_EQ(column(3, "barcode"), "4760");
}

TEST_F(ProductActions, UnitMustBeSpeltExactly) {
  struct Case {
    const char* unit_json;
    const char* stored;
  };
  // A unit outside the known spellings is no error: other case, a leading space, a number or null
  // all fall back to "ədəd".
  const Case cases[] = {{R"("kq")", "kq"},       {R"("KQ")", "ədəd"},          {R"("litr")", "litr"},
                        {R"("porsiya")", "porsiya"}, {R"("ədəd")", "ədəd"},    {R"(" kq")", "ədəd"},
                        {R"("Litr")", "ədəd"},   {"5", "ədəd"},                {"null", "ədəd"}};
  std::int64_t id = 0;
  for (const Case& c : cases) {
    Json r = ok(std::string(R"({"a": "product_save", "p": {"name": "M", "unit": )") + c.unit_json + "}}");
    id = r["id"].get<std::int64_t>();
    EXPECT_EQ(column(id, "unit"), c.stored) << c.unit_json;
  }
}

TEST_F(ProductActions, ProductNumberReadings) {
  for (int k = 0; k < 7; ++k) add_product("Mal " + std::to_string(k));
  // Letters cannot be read: a new product.
  Json r = ok(R"({"a": "product_save", "p": {"id": "abc", "name": "Yeni"}})");
  EXPECT_EQ(r["id"], 8);
  // A number that names no product changes nothing and still answers with it.
  r = ok(R"({"a": "product_save", "p": {"id": 999, "name": "Yox"}})");
  EXPECT_EQ(r["id"], 999);
  // Seven seeded products and the one made from "abc"; the save for 999 added no row although it
  // answered ok.
  EXPECT_EQ(active_count(), 8);
  EXPECT_TRUE(product(999).is_null());
  // Text digits, a cut float and true name existing products.
  ok(R"({"a": "product_save", "p": {"id": " 5 ", "name": "Beş"}})");
  // A JSON number is cut towards zero, 6.9 to 6, and true counts as 1. The same fraction written
  // as text would not be readable.
  ok(R"({"a": "product_save", "p": {"id": 6.9, "name": "Altı"}})");
  ok(R"({"a": "product_save", "p": {"id": true, "name": "Bir"}})");
  EXPECT_EQ(column(5, "name"), "Beş");
  EXPECT_EQ(column(6, "name"), "Altı");
  EXPECT_EQ(column(1, "name"), "Bir");
  // Text "2.5" cannot be read either: another new product.
  r = ok(R"({"a": "product_save", "p": {"id": "2.5", "name": "Daha"}})");
  // Id 9 follows directly on 8, so the request for 999 used up no number.
  EXPECT_EQ(r["id"], 9);
}

TEST_F(ProductActions, EditWritesItsEightValuesAndOnlyTheOptionalFieldsNamed) {
  ok(R"({"a": "product_save", "p": {"name": "Ayran", "price": 1, "quick": 1, "ds": "Soyuq",
      "ru": "Айран", "en": "Ayran", "mn": 1}})");
  // Gives the fields that an edit must leave alone values that differ from those of a fresh
  // product, so an accidental reset would show in the checks below.
  store().q("UPDATE products SET stock = 12, pos = 4, soldout = 1, photo = '1_1_aa.jpg', site_id = 77 WHERE id = 1");
  set_time("2025-03-11 10:00:00");
  ok(R"({"a": "product_save", "p": {"id": 1, "name": "Ayran böyük", "price": "1,8", "unit": "litr"}})");
  Json p = product(1);
  EXPECT_EQ(p["name"], "Ayran böyük");
  EXPECT_EQ(p["price"], 1.8);
  EXPECT_EQ(p["quick"], 0);  // an edit without "quick" clears it
  EXPECT_EQ(p["unit"], "litr");
  // The request named none of ds, ru, en and mn, so the values from creation stay. Leaving quick
  // out has the opposite effect.
  EXPECT_EQ(p["descr"], "Soyuq");
  EXPECT_EQ(p["name_ru"], "Айран");
  EXPECT_EQ(p["name_en"], "Ayran");
  EXPECT_EQ(p["qr_menu"], 1);
  EXPECT_EQ(p["stock"], 12.0);
  EXPECT_EQ(p["pos"], 4);
  EXPECT_EQ(p["soldout"], 1);
  EXPECT_EQ(p["photo"], "1_1_aa.jpg");
  EXPECT_EQ(p["site_id"], 77);
  EXPECT_EQ(p["updated_at"], "2025-03-11 10:00:00");

  // A key that is present with null counts as named: it empties the description and turns mn off,
  // while ru, absent from the request, keeps its text.
  ok(R"({"a": "product_save", "p": {"id": 1, "name": "Ayran", "ds": null, "mn": null, "en": "  Big   one "}})");
  p = product(1);
  EXPECT_EQ(p["descr"], "");
  EXPECT_EQ(p["qr_menu"], 0);
  EXPECT_EQ(p["name_en"], "Big one");
  EXPECT_EQ(p["name_ru"], "Айран");
}

TEST_F(ProductActions, OptionalTextsAreCutToTheirLengths) {
  std::string ds(250, 'x'), ru(100, 'y');
  // Over-long texts are shortened, not refused: name 90 to 80, category 50 to 40, description 250
  // to 200 and the Russian name 100 to 80.
  ok(R"({"a": "product_save", "p": {"name": ")" + std::string(90, 'n') + R"(", "cat": ")" + std::string(50, 'c') +
     R"(", "ds": ")" + ds + R"(", "ru": ")" + ru + R"("}})");
  Json p = product(1);
  EXPECT_EQ(p["name"], std::string(80, 'n'));
  EXPECT_EQ(p["category"], std::string(40, 'c'));
  EXPECT_EQ(p["descr"], std::string(200, 'x'));
  EXPECT_EQ(p["name_ru"], std::string(80, 'y'));
}

TEST_F(ProductActions, RetiredProductIsEditedAndStaysRetired) {
  add_product("Köhnə");
  store().q("UPDATE products SET active = 0 WHERE id = 1");
  Json r = ok(R"({"a": "product_save", "p": {"id": 1, "name": "Təzə"}})");
  EXPECT_EQ(column(1, "name"), "Təzə");
  EXPECT_EQ(column(1, "active"), 0);
  // The list in the reply holds active products, so the row just edited is not in it; saving does
  // not bring a product back.
  EXPECT_TRUE(r["products"].empty());
}

TEST_F(ProductActions, ProductLimitStopsCreationNotEdits) {
  // One short of the limit: the next creation is the 1000th and passes, the one after it is
  // refused.
  add_products(999);
  ok(R"({"a": "product_save", "p": {"name": "Min birinci"}})");
  EXPECT_EQ(active_count(), 1000);
  auto [status, reply] = call(R"({"a": "product_save", "p": {"name": "Artıq"}})", owner());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(json_text(reply), R"({"ok": false, "error": "Mal sayı limiti: 1000"})");
  EXPECT_EQ(active_count(), 1000);
  ok(R"({"a": "product_save", "p": {"id": 10, "name": "Dəyişdi"}})");
  EXPECT_EQ(column(10, "name"), "Dəyişdi");
  // A retired product makes room again.
  ok(R"({"a": "product_delete", "id": 3})");
  // The limit counts active rows. Retiring product 3 leaves 999, so one more fits even though the
  // table still holds 1000 rows.
  ok(R"({"a": "product_save", "p": {"name": "İndi olar"}})");
}

TEST_F(ProductActions, NewProductGoesAfterTheLastActivePosition) {
  for (int k = 1; k <= 5; ++k) add_product("Mal", 1, k);
  // The highest position of all belongs to a retired row. It must not count, or the new product
  // would land at 10 instead of 6.
  std::int64_t retired = add_product("Köhnə", 1, 9);
  store().q("UPDATE products SET active = 0 WHERE id = ?", {retired});
  Json r = ok(R"({"a": "product_save", "p": {"name": "Yeni"}})");
  EXPECT_EQ(column(r["id"].get<std::int64_t>(), "pos"), 6);
  EXPECT_EQ(store().next_product_pos(), 7);
}

TEST_F(ProductActions, NextPositionIsOneWithoutActiveProductsOrWhenItWouldBeZero) {
  EXPECT_EQ(store().next_product_pos(), 1);
  std::int64_t retired = add_product("Köhnə", 1, 9);
  store().q("UPDATE products SET active = 0 WHERE id = ?", {retired});
  EXPECT_EQ(store().next_product_pos(), 1);
  // The highest active position is now -1, and -1 + 1 would give 0; the result is 1 instead. With
  // a product at 0 added below, the plain sum already gives 1.
  add_product("Mənfi", 1, -1);
  EXPECT_EQ(store().next_product_pos(), 1);
  add_product("Sıfır", 1, 0);
  EXPECT_EQ(store().next_product_pos(), 1);
}

TEST_F(ProductActions, ProductListIsOrderedByPositionThenId) {
  add_product("C", 1, 2);
  add_product("A", 1, 1);
  add_product("B", 1, 2);
  // Id 0 matches no product, so this star request changes nothing and serves just to fetch the
  // list. A has position 1; C and B share 2, and C goes first with the lower id.
  Json r = ok(R"({"a": "product_star", "id": 0})");
  EXPECT_EQ(ids_of(r["products"]), Json::parse("[2, 1, 3]"));
}

// ---- product_star and product_soldout

TEST_F(ProductActions, StarReadsTheIdAsAProductNumber) {
  for (int k = 0; k < 5; ++k) add_product("Mal");
  set_time("2025-03-12 08:00:00");
  Json r = ok(R"({"a": "product_star", "id": "5", "quick": 0})");
  EXPECT_EQ(column(5, "quick"), 0);
  EXPECT_EQ(column(5, "updated_at"), "2025-03-12 08:00:00");
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r["products"].size(), 5u);
  // The flag follows truthiness, not its type: a non-empty text sets 1, an empty list sets 0.
  ok(R"({"a": "product_star", "id": 5, "quick": "yes"})");
  EXPECT_EQ(column(5, "quick"), 1);
  ok(R"({"a": "product_star", "id": 5, "quick": []})");
  EXPECT_EQ(column(5, "quick"), 0);
  // A missing id counts as 0: no product, nothing changes.
  ok(R"({"a": "product_star", "quick": 1})");
  EXPECT_EQ(column(5, "quick"), 0);
}

TEST_F(ProductActions, UnreadableIdIsAnUnexpectedFailureThatRollsBack) {
  add_product("Mal");
  // Unlike product_save, where an unreadable id means a new product, these actions have nothing to
  // fall back on. The text "5.0" fails although a JSON number with a fraction would be cut.
  const char* requests[] = {
      R"({"a": "product_star", "id": "5.0", "quick": 0})",
      R"({"a": "product_star", "id": "abc", "quick": 0})",
      R"({"a": "product_soldout", "id": [1], "so": 1})",
      R"({"a": "product_delete", "id": {"id": 1}})",
  };
  for (const char* req : requests) {
    try {
      call(req, owner());
      ADD_FAILURE() << "no failure for " << req;
    } catch (const ApiError&) {
      ADD_FAILURE() << "a refusal instead of an unexpected failure for " << req;
    } catch (const std::exception& e) {
      EXPECT_EQ(failure_type_name(e), "ValueError") << req;
    }
  }
  EXPECT_EQ(json_text(product(1)["active"]), "1");
  EXPECT_EQ(column(1, "quick"), 1);
  EXPECT_EQ(column(1, "soldout"), 0);
  // The store is usable afterwards: the transaction was rolled back.
  ok(R"({"a": "product_star", "id": 1, "quick": 0})");
}

TEST_F(ProductActions, CashierMarksSoldOut) {
  add_product("Mal");
  Json r = ok(R"({"a": "product_soldout", "id": 1, "so": true})", cashier());
  EXPECT_EQ(r["products"][0]["so"], 1);
  ok(R"({"a": "product_soldout", "id": 1, "so": 0})", cashier());
  EXPECT_EQ(column(1, "soldout"), 0);
  // The owner may too; a retired or unknown product is no failure.
  ok(R"({"a": "product_soldout", "id": 44, "so": 1})");
}

// ---- product_order

TEST_F(ProductActions, OrderRenumbersReadableDistinctIdsFromOne) {
  for (int k = 0; k < 3; ++k) add_product("Mal", 1, 9);
  // Reads as 3, 1, then 2: "3" takes position 1, 1 takes 2, "x" is dropped, the second 3 is a
  // repeat, 2.7 is cut to 2 and takes 3, and null is dropped. Dropped elements use up no position.
  Json r = ok(R"({"a": "product_order", "ids": ["3", 1, "x", 3, 2.7, null]})");
  EXPECT_EQ(column(3, "pos"), 1);
  EXPECT_EQ(column(1, "pos"), 2);
  EXPECT_EQ(column(2, "pos"), 3);
  EXPECT_EQ(ids_of(r["products"]), Json::parse("[3, 1, 2]"));
  // Order does not count as an edit.
  EXPECT_EQ(column(1, "updated_at"), "2025-03-01 10:00:00");
}

TEST_F(ProductActions, OrderWithoutAListChangesNothing) {
  add_product("A", 1, 5);
  add_product("B", 1, 6);
  // Text, an object, null and a number are not lists; the request is still answered ok and the
  // positions stay as seeded.
  for (const char* ids : {R"("2,1")", "{}", "null", "7"}) {
    ok(std::string(R"({"a": "product_order", "ids": )") + ids + "}");
    EXPECT_EQ(column(1, "pos"), 5);
    EXPECT_EQ(column(2, "pos"), 6);
  }
  ok(R"({"a": "product_order"})");
  EXPECT_EQ(column(1, "pos"), 5);
}

TEST_F(ProductActions, OrderLooksAtTheFirstThousandElementsOnly) {
  add_product("A", 1, 50);
  add_product("B", 1, 60);
  Json ids = Json::array();
  for (int k = 0; k < 1500; ++k) ids.push_back(100000 + k);  // names no product
  // Index 998 is the 999th element, inside the first thousand, so product 2 gets position 999.
  // Index 1200 lies beyond them, so product 1 keeps 50.
  ids[998] = 2;
  ids[1200] = 1;
  Json req = {{"a", "product_order"}, {"ids", ids}};
  auto [status, reply] = call(req, owner());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(column(2, "pos"), 999);  // unknown numbers use up their positions
  EXPECT_EQ(column(1, "pos"), 50);
}

TEST_F(ProductActions, UnnamedProductsKeepPositionsAndLowerIdComesFirst) {
  add_product("A", 1, 1);
  add_product("B", 1, 2);
  add_product("C", 1, 3);
  // Products left out of the list are not moved to make room: A stays at 1 and B at 2, so C ties
  // with A and the id decides.
  Json r = ok(R"({"a": "product_order", "ids": [3]})");
  // Product 3 now shares position 1 with product 1.
  EXPECT_EQ(ids_of(r["products"]), Json::parse("[1, 3, 2]"));
}

// ---- product_delete and the photo-file removal

TEST_F(ProductActions, DeleteRetiresClearsBarcodeAndRemovesPhotoFile) {
  ok(R"({"a": "product_save", "p": {"name": "Cola", "bc": "4760"}})");
  add_product("Su");
  fs::path photo = fs::path(store().photo_dir()) / "1_1_0a1b2c3d.jpg";
  std::ofstream(photo) << "jpeg";
  // The file and the row are joined by hand, since the removal goes by the name stored in the
  // photo column.
  store().q("UPDATE products SET photo = '1_1_0a1b2c3d.jpg' WHERE id = 1");
  set_time("2025-03-12 08:00:00");
  Json r = ok(R"({"a": "product_delete", "id": "1"})");
  EXPECT_EQ(ids_of(r["products"]), Json::parse("[2]"));
  EXPECT_FALSE(fs::exists(photo));
  Json p = product(1);
  EXPECT_EQ(p["active"], 0);
  EXPECT_EQ(p["barcode"], "");
  EXPECT_EQ(p["photo"], "1_1_0a1b2c3d.jpg");  // the name stays in the retired row
  EXPECT_EQ(p["updated_at"], "2025-03-12 08:00:00");
  // Works because retiring product 1 emptied its barcode; the same code can now belong to product
  // 2.
  ok(R"({"a": "product_save", "p": {"id": 2, "name": "Su", "bc": "4760"}})");
  // Again, or an unknown number: still ok.
  ok(R"({"a": "product_delete", "id": 1})");
  ok(R"({"a": "product_delete", "id": 555})");
  ok(R"({"a": "product_delete"})");
}

TEST_F(ProductActions, PhotoRemovalTouchesOnlyPhotoNamesInsideThePhotoFolder) {
  Store& st = store();
  fs::path img = st.photo_dir();
  fs::path data = st.data_dir();
  // Lies one level above the photo folder, where the name "../keep.jpg" would lead if it were
  // simply joined to the folder path.
  std::ofstream(data / "keep.jpg") << "x";
  std::ofstream(img / "1_5_ABCDEF12.jpg") << "x";
  std::ofstream(img / "1_5_abcdef12.png") << "x";
  std::ofstream(img / "1_5_abcdef12.jpg.bak") << "x";
  std::ofstream(img / "x_5.jpg") << "x";
  // A folder with a photo-like name must survive, since the removal is meant for plain files.
  fs::create_directory(img / "1_5_ab.jpg");
  std::ofstream(img / "1_5_abcdef12.jpg") << "x";
  // Each of these must be passed over without an exception: paths that climb out or start with a
  // slash, names with capitals, another ending or an extra suffix, values that are not text, and a
  // photo that does not exist.
  for (Json ph : {Json("../tovra.db"), Json("../keep.jpg"), Json("1_5_ABCDEF12.jpg"), Json("1_5_abcdef12.png"),
                  Json("1_5_abcdef12.jpg.bak"), Json("x_5.jpg"), Json(".jpg"), Json("1_5_ab.jpg"), Json(""),
                  Json(), Json(15), Json("1_5_missing.jpg"), Json("/1_5_abcdef12.jpg")})
    st.remove_photo_file(ph);
  EXPECT_TRUE(fs::exists(data / "tovra.db"));
  EXPECT_TRUE(fs::exists(data / "keep.jpg"));
  EXPECT_TRUE(fs::exists(img / "1_5_ABCDEF12.jpg"));
  EXPECT_TRUE(fs::exists(img / "1_5_abcdef12.png"));
  EXPECT_TRUE(fs::exists(img / "1_5_abcdef12.jpg.bak"));
  EXPECT_TRUE(fs::exists(img / "x_5.jpg"));
  EXPECT_TRUE(fs::is_directory(img / "1_5_ab.jpg"));
  EXPECT_TRUE(fs::exists(img / "1_5_abcdef12.jpg"));
  // The exact name does remove the file, which shows that the survivors above were spared by the
  // name rules and not by a call that never deletes.
  st.remove_photo_file(Json("1_5_abcdef12.jpg"));
  EXPECT_FALSE(fs::exists(img / "1_5_abcdef12.jpg"));
}

}  // namespace
}  // namespace tovra::testing
