// Bulk entry through the API: lines of "name price" become products.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace tovra::testing {
namespace {

class BulkEntry : public CatalogueTest {
 protected:
  Json bulk(const std::string& text, const std::string& cat = "") {
    Json req = {{"a", "product_bulk"}, {"text", text}, {"cat", cat}};
    auto [status, reply] = call(req, owner());
    EXPECT_EQ(status, 200) << reply.dump();
    return reply;
  }
  // The reply without its product list, as JSON text.
  static std::string head(Json r) {
    r.erase("products");
    return json_text(r);
  }
};

TEST_F(BulkEntry, TheWorkedExampleWithCrLfLines) {
  add_product("Köhnə", 3, 7);
  set_time("2025-03-12 11:30:00");
  Json r = bulk("Cola 1,50\r\nSu - 0.5 azn\n\nLahmacun 3.555\nÇay", "İçkilər");
  EXPECT_EQ(head(r), R"({"ok": true, "added": 2, "limit": false, "max": 1000, "bad": ["Lahmacun 3.555", "Çay"]})");
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "added", "limit", "max", "bad", "products"}));
  ASSERT_EQ(r["products"].size(), 3u);
  EXPECT_EQ(json_text(r["products"][1]),
            R"({"id": 2, "name": "Cola", "price": 1.5, "cost": 0.0, "cat": "İçkilər", "bc": "", "unit": "ədəd", )"
            R"("stock": 0.0, "quick": 0, "ds": "", "ph": "", "ru": "", "en": "", "mn": 1, "so": 0})");
  EXPECT_EQ(r["products"][2]["name"], "Su");
  EXPECT_EQ(r["products"][2]["price"], 0.5);
  EXPECT_EQ(column(2, "pos"), 8);
  EXPECT_EQ(column(3, "pos"), 9);
  EXPECT_EQ(column(3, "updated_at"), "2025-03-12 11:30:00");
  EXPECT_EQ(column(3, "soldout"), 0);
  EXPECT_TRUE(column(3, "site_id").is_null());
}

TEST_F(BulkEntry, LinePatternCases) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: the line is bad
    double price;
  };
  const Case cases[] = {
      {"Cola 0,5 L - 2", "Cola 0,5 L", 2},
      {"Cola2", nullptr, 0},
      {"Su -5", "Su", 5},                       // a minus is a separator: never negative
      {"Çörək – 0,80 ₼", "Çörək", 0.8},         // en dash, decimal comma, manat sign
      {"Pizza = 12 AZN", "Pizza", 12},          // currency mark in any case
      {"Kofe: 3 MaN", "Kofe", 3},
      {"Kola;;; 1.05azn", "Kola", 1.05},
      {"Ayran 1.2 azn extra", nullptr, 0},
      {"Pide 5 manat", nullptr, 0},
      {"Çay 0", "Çay", 0},                      // a price of 0 is accepted
      {"Şorba 2.", nullptr, 0},
      {"Şorba .5", nullptr, 0},
      {"Lahmacun 3.555", nullptr, 0},
      {"Dönər\u00a04,5", "Dönər", 4.5},         // no-break space separates too
      {"Kabab\u30007", "Kabab", 7},             // ideographic space: Unicode white space
      {"Xəmir   qoğal\t\t 1 ₼ ", "Xəmir qoğal", 1},
      {"- 5", "-", 5},                          // the name is the first character at least
      {"5 5", "5", 5},
      {"AZN 3 azn", "AZN", 3},
      {"Su 1 ₼₼", nullptr, 0},
      {"Su 1 USD", nullptr, 0},
      // Digits are the Unicode class; the price keeps the value that was typed.
      {"Çay \u0663,\u0665", "Çay", 3.5},      // Arabic-Indic
      {"Su \uFF11\uFF12 azn", "Su", 12},       // full width
      {"Kofe \U0001D7FF", "Kofe", 9},          // mathematical monospace nine
      {"Dolma \u0967\u0966", "Dolma", 10},     // Devanagari
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::int64_t before = active_count();
    Json r = bulk(c.line);
    if (!c.name) {
      EXPECT_EQ(r["added"], 0);
      ASSERT_EQ(r["bad"].size(), 1u);
      EXPECT_EQ(r["bad"][0], c.line);
      EXPECT_EQ(active_count(), before);
    } else {
      EXPECT_EQ(r["added"], 1);
      EXPECT_TRUE(r["bad"].empty());
      const Json& p = r["products"].back();
      EXPECT_EQ(p["name"], c.name);
      EXPECT_EQ(p["price"], c.price);
    }
  }
}

TEST_F(BulkEntry, LimitStopsTheLoopAndLaterLinesAreNotReported) {
  store().q("BEGIN");
  for (int k = 0; k < 995; ++k) add_product("Mal", 1, k + 1);
  store().q("COMMIT");
  Json r = bulk("A 1\nB 2\nyaxşı deyil\nC 3\nD 4\nE 5\nF 6\nsəhv sətir\nG 7\nH 8\nI 9\nJ 10");
  EXPECT_EQ(head(r), R"({"ok": true, "added": 5, "limit": true, "max": 1000, "bad": ["yaxşı deyil"]})");
  EXPECT_EQ(active_count(), 1000);
  EXPECT_EQ(r["products"].back()["name"], "E");
  EXPECT_EQ(r["products"].back()["price"], 5.0);
}

TEST_F(BulkEntry, LimitReachedBeforeTheFirstGoodLine) {
  store().q("BEGIN");
  for (int k = 0; k < 1000; ++k) add_product("Mal", 1, k + 1);
  store().q("COMMIT");
  Json r = bulk("pis\nA 1\npis də");
  EXPECT_EQ(head(r), R"({"ok": true, "added": 0, "limit": true, "max": 1000, "bad": ["pis"]})");
}

TEST_F(BulkEntry, BadIsCutTo20EntriesOf40Characters) {
  std::string text;
  for (int k = 0; k < 25; ++k) text += std::string("pis sətir ") + static_cast<char>('a' + k) + "\n";
  Json r = bulk(text);
  ASSERT_EQ(r["bad"].size(), 20u);
  EXPECT_EQ(r["bad"][0], "pis sətir a");
  EXPECT_EQ(r["bad"][19], "pis sətir t");

  // 60 characters, most of them two bytes long: cut by characters, not bytes.
  std::string line;
  for (int k = 0; k < 30; ++k) line += "şə";
  r = bulk(line);
  ASSERT_EQ(r["bad"].size(), 1u);
  std::string first40;
  for (int k = 0; k < 20; ++k) first40 += "şə";
  EXPECT_EQ(r["bad"][0], first40);
}

TEST_F(BulkEntry, EmptyOrMissingText) {
  const char* requests[] = {R"({"a": "product_bulk"})", R"({"a": "product_bulk", "text": ""})",
                            R"({"a": "product_bulk", "text": null})", R"({"a": "product_bulk", "text": 0})",
                            R"({"a": "product_bulk", "text": "\n\r\n  \n\t"})"};
  for (const char* req : requests) {
    Json r = ok(req);
    EXPECT_EQ(head(r), R"({"ok": true, "added": 0, "limit": false, "max": 1000, "bad": []})") << req;
  }
  // A text that is not text is read in its text form.
  EXPECT_EQ(head(ok(R"({"a": "product_bulk", "text": 12})")),
            R"({"ok": true, "added": 0, "limit": false, "max": 1000, "bad": ["12"]})");
}

TEST_F(BulkEntry, CategoryNameAndFixedColumns) {
  Json r = bulk("  " + std::string(90, 'x') + " 2,5  ", std::string("  Şirniyyat  ") + std::string(40, 'y'));
  Json p = product(1);
  EXPECT_EQ(p["name"], std::string(80, 'x'));
  EXPECT_EQ(p["price"], 2.5);
  EXPECT_EQ(p["category"], "Şirniyyat " + std::string(30, 'y'));
  EXPECT_EQ(p["quick"], 0);
  EXPECT_EQ(p["unit"], "ədəd");
  EXPECT_EQ(p["pos"], 1);
  EXPECT_EQ(p["qr_menu"], 1);
  EXPECT_EQ(p["cost"], 0.0);
}

TEST_F(BulkEntry, NamesMayRepeatExistingOnes) {
  add_product("Cola", 1, 1);
  Json r = bulk("Cola 1\nCola 1");
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(active_count(), 3);
}

TEST_F(BulkEntry, LongSeparatorRunsStayQuickAndCountAsBad) {
  // A pasted line of many separators and no price must not stall the shop.
  std::string line = "Su";
  for (int k = 0; k < 20000; ++k) line += " -";
  line += " x";
  Json r = bulk(line + "\nAyran 1");
  EXPECT_EQ(r["added"], 1);
  ASSERT_EQ(r["bad"].size(), 1u);
}

TEST_F(BulkEntry, ALineThatBacktracksTooLongIsBadAndTheLinesAroundItGoOn) {
  // "a", 2,000 blanks, "x": every start of the blank run is tried as the end of the name.
  const std::string slow = "a" + std::string(2000, ' ') + "x";
  Json r = bulk("Ayran 1\n" + slow + "\nÇay 0,80");
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(json_text(r["bad"]), "[\"a" + std::string(39, ' ') + "\"]");
  EXPECT_EQ(column(1, "name"), "Ayran");
  EXPECT_EQ(column(2, "name"), "Çay");
}

TEST_F(BulkEntry, AWholePasteOfSuchLinesIsBadLinesOnly) {
  // Nearly 2 MB of them; their time under the lock is measured in bench/.
  const std::string slow = "a" + std::string(2000, ' ') + "x\n";
  std::string text;
  while (text.size() + slow.size() < 1'990'000) text += slow;
  text += "Ayran 1";
  Json r = bulk(text);
  EXPECT_EQ(r["added"], 1);
  EXPECT_EQ(r["bad"].size(), 20u);
}

TEST_F(BulkEntry, LongOrdinaryLinesStillMatch) {
  std::string words = "Dönər";
  while (words.size() < 3000) words += " lavaşda toyuq";
  std::string blanks = "Cola" + std::string(60, ' ') + "Zero" + std::string(200, '\t') + "2,50 azn";
  Json r = bulk(words + " - 4\n" + blanks);
  EXPECT_EQ(head(r), R"({"ok": true, "added": 2, "limit": false, "max": 1000, "bad": []})");
  EXPECT_EQ(column(1, "price"), 4.0);
  EXPECT_EQ(column(2, "name"), "Cola Zero");
  EXPECT_EQ(column(2, "price"), 2.5);
}

}  // namespace
}  // namespace tovra::testing
