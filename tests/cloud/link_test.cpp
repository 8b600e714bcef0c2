// Linking: the refusals before any traffic, the log-in request, every conversion of the
// account, staff and catalogue, the one transaction and its rollback, the re-link.
#include <gtest/gtest.h>

#include "common/api_error.h"
#include "common/hashing.h"
#include "store/constants.h"
#include "tests/cloud/cloud_fixture.h"

namespace tovra::testing {
namespace {

// Checks what link_site stores from a log-in reply and that a failed link stores nothing. A test
// queues a reply with reply_with(), calls link_site, then reads meta, staff and products back, or
// compares snapshot() from before and after. Tests that skip make_shop() begin with a Store that
// is not configured yet. The third argument decides the path: when true or left out, staff are
// replaced and the catalogue may be taken over; when false, the link leaves both as they are.
class LinkTest : public CloudTest {
 protected:
  // Everything a link may write, as one text to compare before and after.
  std::string snapshot() {
    // Each query has a fixed order, so two snapshots differ only when the data does.
    std::string out;
    for (const char* sql : {"SELECT * FROM meta ORDER BY k", "SELECT * FROM staff ORDER BY id",
                            "SELECT * FROM products ORDER BY id"})
      for (const Row& r : st().q(sql).fetchall()) out += r.dump() + "\n";
    return out;
  }
  Json rows(const std::string& sql) {
    Json out = Json::array();
    for (Row& r : st().q(sql).fetchall()) out.push_back(std::move(r));
    return out;
  }
  // Queues one log-in reply, so it has to run before the link_site call that is meant to receive
  // it.
  void reply_with(const Json& reply) { site.queue("login", SiteReply::json(reply)); }
  // Adds a purely local product without a site_id. With active false it stands for a retired one,
  // which does not stop the catalogue from being taken over.
  std::int64_t add_product(const std::string& name, bool active = true) {
    return st()
        .q("INSERT INTO products(name, active, updated_at) VALUES (?, ?, '2025-01-01 00:00:00')", {name, active})
        .lastrowid();
  }
};

// The shared base reply, copied and altered by many tests. Its values are mixed on purpose: ids as
// number, text and fraction, flags as true, 1, "1" and null, prices as number and text, and fields
// left out. The "ok": false at the top does not stop a link.
const Json kFullReply = Json::parse(R"({
  "ok": false,
  "token": "cloud-token-1",
  "acc": {"biz": "  Dönər   Evi ", "owner": "Elvin Məmmədov", "salt": "a1b2c3d4e5f60718",
          "settings": {"footer": "Sağ olun!", "stock": true, "qr": true, "email": "a@b.az", "demo": 1,
                       "email_auto": 1, "email_weekly": 1, "email_manual": 1, "theme": "dark"}},
  "staff": [{"id": 7, "name": "Elvin", "role": "owner", "h": "hash-owner", "cs": true},
            {"id": "12", "name": "Aysel", "role": "kassir", "h": "hash-aysel", "cs": 1},
            {"id": 13, "name": "", "role": "kassir", "h": "hash-x", "cs": 0}],
  "products": [{"id": 101, "name": "Dönər", "price": 4.5, "cost": "2.25", "cat": "İsti", "bc": "4760001",
                "unit": "porsiya", "stock": 12, "quick": true, "ds": "Toyuq", "ru": "Донер", "en": "Doner",
                "mn": 1, "so": 0, "ph": "p1.jpg"},
               {"id": 102, "name": "Ayran", "mn": 0, "quick": "3"},
               {"id": 103.9, "name": "Çay", "price": "1", "unit": "", "mn": null, "so": "1"}]
})");

TEST_F(LinkTest, RefusalsComeBeforeAnyRequestAndChangeNothing) {
  make_shop();  // stored phone 994501234567
  std::string before = snapshot();
  struct Case {
    std::string phone, pass;
    bool import;
    std::string message;
  };
  // The password minimum is counted in characters and not in bytes: "əəəəə" takes 10 bytes in
  // UTF-8 but is refused as five characters. The last case has a valid number and password and
  // fails only because the shop belongs to another number.
  const Case cases[] = {
      {"12345", "sirr-123", true, "Telefon nömrəsi səhvdir (məs. 050 123 45 67)"},
      {"", "sirr-123", false, "Telefon nömrəsi səhvdir (məs. 050 123 45 67)"},
      {"0501234567", "12345", true, "Şifrə ən azı 6 simvol olmalıdır"},
      {"0501234567", "əəəəə", false, "Şifrə ən azı 6 simvol olmalıdır"},
      {"0551112233", "sirr-123", false, "Bu kompüter 050 123 45 67 hesabına bağlıdır — eyni nömrəni yazın"},
  };
  for (const Case& c : cases) {
    ApiError e = api_error([&] { st().link_site(c.phone, c.pass, c.import); });
    EXPECT_EQ(e.what(), c.message) << c.phone << " " << c.pass;
    EXPECT_EQ(e.code, 400);
  }
  // No request has reached the fake, so these checks come before any traffic.
  EXPECT_EQ(site.count(), 0u);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LinkTest, EveryPhoneSpellingIsSentInStoredFormWithThePasswordAsTyped) {
  const char* spellings[] = {"050 123 45 67", "0501234567", "501234567", "+994 50 123 45 67"};
  for (const char* p : spellings) {
    // Every round needs a reply of its own. The first link stores the number, and the later
    // spellings are accepted because they come down to the same one.
    reply_with(Json{{"token", "t"}});
    st().link_site(p, "  six ə ");
  }
  auto calls = site.calls("login");
  ASSERT_EQ(calls.size(), 4u);
  for (const SiteCall& c : calls) {
    // The body is compared byte for byte: the number in its stored form, the password with its
    // blanks kept, and ə written as an escape.
    EXPECT_EQ(c.body, R"({"a": "login", "phone": "994501234567", "pass": "  six \u0259 "})");
    // A log-in carries no token header, not even from the second round on, when a token is already
    // stored.
    EXPECT_EQ(c.header("X-Token"), std::nullopt);
  }
}

TEST_F(LinkTest, PasswordOfSixCharactersOrSixBlanksIsAccepted) {
  // Six blanks count as six characters, so the password is not trimmed before it is measured.
  for (const char* pass : {"123456", "      "}) {
    reply_with(Json{{"token", "t"}});
    EXPECT_NO_THROW(st().link_site("0501234567", pass)) << pass;
  }
}

TEST_F(LinkTest, SetUpTakesOverAccountStaffAndCatalogue) {
  // No make_shop here: this is the first set-up of an empty Store.
  reply_with(kFullReply);
  Json r = st().link_site("050 123 45 67", "sirr-123");
  EXPECT_EQ(r.dump(), R"({"biz":"  Dönər   Evi ","staff":3,"products":3})");

  EXPECT_EQ(st().meta("phone"), "994501234567");
  EXPECT_TRUE(pass_ok("sirr-123", st().meta("pass_hash")));
  EXPECT_EQ(st().meta("biz"), "  Dönər   Evi ");  // as received: no trimming
  EXPECT_EQ(st().meta("owner"), "Elvin Məmmədov");
  EXPECT_EQ(st().meta("salt"), "a1b2c3d4e5f60718");
  EXPECT_EQ(st().meta("site_token"), "cloud-token-1");
  EXPECT_EQ(st().one("SELECT v FROM meta WHERE k = 'prod_hash'"), "");
  EXPECT_TRUE(st().configured());
  // The account's settings are laid over the defaults, whose keys come first. An unknown key such
  // as theme is kept at the end, while qr, demo and the email keys are left out.
  EXPECT_EQ(st().meta("settings"),
            R"({"stock": true, "footer": "Sağ olun!", "address": "", "cats": [], "kitchen": false, )"
            R"("stations": [], "couriers": [], "theme": "dark"})");

  // The text id "12" becomes 12 and an empty name is accepted. can_set is 1 for the cs value 1,
  // while the owner's cs true ends as 0. created_at is the time of the link.
  EXPECT_EQ(rows("SELECT id, name, role, pin_hash, active, can_set, created_at FROM staff ORDER BY id").dump(),
            R"([{"id":7,"name":"Elvin","role":"owner","pin_hash":"hash-owner","active":1,"can_set":0,)"
            R"("created_at":"2025-03-10 09:03:07"},)"
            R"({"id":12,"name":"Aysel","role":"kassir","pin_hash":"hash-aysel","active":1,"can_set":1,)"
            R"("created_at":"2025-03-10 09:03:07"},)"
            R"({"id":13,"name":"","role":"kassir","pin_hash":"hash-x","active":1,"can_set":0,)"
            R"("created_at":"2025-03-10 09:03:07"}])");
  // The reply's id goes into both id and site_id, with 103.9 cut to 103. pos is the place in the
  // list, counted from 1. A missing or empty unit becomes "ədəd", quick turns true into 1 and "3"
  // into 3, a null mn gives 0, and the photo name is not taken over.
  EXPECT_EQ(rows("SELECT id, site_id, name, price, cost, category, barcode, unit, stock, quick, pos, descr, "
                 "photo, name_ru, name_en, qr_menu, soldout, active, updated_at FROM products ORDER BY id")
                .dump(),
            R"([{"id":101,"site_id":101,"name":"Dönər","price":4.5,"cost":2.25,"category":"İsti",)"
            R"("barcode":"4760001","unit":"porsiya","stock":12.0,"quick":1,"pos":1,"descr":"Toyuq","photo":"",)"
            R"("name_ru":"Донер","name_en":"Doner","qr_menu":1,"soldout":0,"active":1,)"
            R"("updated_at":"2025-03-10 09:03:07"},)"
            R"({"id":102,"site_id":102,"name":"Ayran","price":0.0,"cost":0.0,"category":"","barcode":"",)"
            R"("unit":"ədəd","stock":0.0,"quick":3,"pos":2,"descr":"","photo":"","name_ru":"","name_en":"",)"
            R"("qr_menu":0,"soldout":0,"active":1,"updated_at":"2025-03-10 09:03:07"},)"
            R"({"id":103,"site_id":103,"name":"Çay","price":1.0,"cost":0.0,"category":"","barcode":"",)"
            R"("unit":"ədəd","stock":0.0,"quick":0,"pos":3,"descr":"","photo":"","name_ru":"","name_en":"",)"
            R"("qr_menu":0,"soldout":1,"active":1,"updated_at":"2025-03-10 09:03:07"}])");
}

TEST_F(LinkTest, ReplyWithOnlyATokenLeavesAnEmptyShopWithDefaults) {
  // The shop has staff and a salt of its own, so the checks below show them being replaced and not
  // merely absent.
  make_shop();
  reply_with(Json{{"token", "t-only"}});
  Json r = st().link_site("0501234567", "sirr-123");
  EXPECT_EQ(r.dump(), R"({"biz":"Velmora Tovra","staff":0,"products":0})");
  EXPECT_EQ(st().meta("biz"), "Velmora Tovra");
  EXPECT_EQ(st().meta("owner"), "");
  std::string salt = st().meta("salt");
  // With no salt in the reply a new one is made: 16 lowercase hex digits, different from the salt
  // the shop had.
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(salt, kSalt);
  EXPECT_EQ(st().meta("settings"), R"({"stock": false, "footer": "Təşəkkür edirik!", "address": "", "cats": [], )"
                                   R"("kitchen": false, "stations": [], "couriers": []})");
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM staff"), 0);
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM products"), 0);
  EXPECT_EQ(st().meta("site_token"), "t-only");
}

TEST_F(LinkTest, ReplyWithoutTokenLeavesTheShopConfiguredButNotLinked) {
  // An empty token still completes the set-up, but the shop then has nothing to push with:
  // push_site returns 0 and sends no request.
  reply_with(Json{{"token", ""}, {"acc", {{"biz", "Kafe"}}}});
  st().link_site("0501234567", "sirr-123");
  EXPECT_TRUE(st().configured());
  EXPECT_EQ(st().one("SELECT v FROM meta WHERE k = 'site_token'"), "");
  EXPECT_EQ(st().push_site(), 0);
  EXPECT_EQ(site.count("pc_push"), 0u);
}

TEST_F(LinkTest, SetUpWithActiveLocalProductsReplacesStaffButKeepsTheCatalogue) {
  make_shop();
  // Two active local products are enough to keep the reply's catalogue out, while the staff are
  // replaced all the same.
  std::int64_t a = add_product("Lahmacun"), b = add_product("Kola");
  reply_with(kFullReply);
  Json r = st().link_site("0501234567", "sirr-123");
  // Counts the entries in the reply, not the rows stored, so it is 3 although no product was taken
  // over.
  EXPECT_EQ(r["products"], 3);
  EXPECT_EQ(rows("SELECT id FROM products ORDER BY id"), Json::parse("[{\"id\":" + std::to_string(a) +
                                                                       "},{\"id\":" + std::to_string(b) + "}]"));
  EXPECT_EQ(rows("SELECT id FROM staff ORDER BY id").dump(), R"([{"id":7},{"id":12},{"id":13}])");
}

TEST_F(LinkTest, ReplyOfAnUnexpectedShapeRollsEverythingBack) {
  make_shop();
  // A retired product leaves the way open for the reply's catalogue, but its id is still in use.
  // One case below sends a product with that very id to make the insert collide.
  std::int64_t retired = add_product("Köhnə", false);
  std::string before = snapshot();
  // Changes one top-level key in a copy of the full reply, so a failure can be put down to that
  // key alone. The two helpers after it add one bad entry behind three valid ones, so valid
  // entries come first and must not be left behind.
  auto with = [](const char* key, const Json& v) {
    Json r = kFullReply;
    r[key] = v;
    return r;
  };
  auto staff_with = [](const Json& entry) {
    Json r = kFullReply;
    r["staff"].push_back(entry);
    return r;
  };
  auto product_with = [](const Json& entry) {
    Json r = kFullReply;
    r["products"].push_back(entry);
    return r;
  };
  // The cases cover wrong containers, ids that clash or are missing, required fields that are
  // missing or null, and values that do not convert. "12,5" belongs here: a decimal comma is not
  // accepted in a price from the hosted edition.
  const Json cases[] = {
      Json::array({1, 2}),
      "token",
      with("acc", "x"),
      with("acc", Json{{"settings", "x"}}),
      with("acc", Json{{"settings", Json::array({1})}}),
      with("staff", "x"),
      with("products", "x"),
      with("staff", Json::array({7})),
      staff_with(Json{{"id", 7}, {"name", "Twin"}, {"role", "kassir"}, {"h", "x"}}),
      staff_with(Json{{"name", "No id"}, {"role", "kassir"}, {"h", "x"}}),
      staff_with(Json{{"id", 20}, {"role", "kassir"}, {"h", "x"}}),
      staff_with(Json{{"id", 20}, {"name", "N"}, {"h", "x"}}),
      staff_with(Json{{"id", 20}, {"name", "N"}, {"role", "kassir"}}),
      staff_with(Json{{"id", 20}, {"name", nullptr}, {"role", "kassir"}, {"h", "x"}}),
      staff_with(Json{{"id", "x20"}, {"name", "N"}, {"role", "kassir"}, {"h", "x"}}),
      product_with(Json{{"id", 101}, {"name", "Twin"}}),
      product_with(Json{{"id", retired}, {"name", "Old id"}}),
      product_with(Json{{"name", "No id"}}),
      product_with(Json{{"id", 200}}),
      product_with(Json{{"id", 200}, {"name", nullptr}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"price", "12,5"}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"cost", "abc"}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"stock", Json::array({1})}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"quick", "1.5"}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"mn", "yes"}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"so", Json{{"a", 1}}}}),
      product_with(Json{{"id", 200}, {"name", "P"}, {"cat", Json::array({"x"})}}),
  };
  // The local catalogue is empty of active products, so the reply's catalogue is taken over.
  for (const Json& reply : cases) {
    reply_with(reply);
    // Three outcomes are told apart: success and an ApiError both fail the test, while another
    // exception is what is expected, since an unusable reply is not a refusal meant for the owner.
    try {
      st().link_site("0501234567", "sirr-123");
      ADD_FAILURE() << "taken over: " << reply.dump();
    } catch (const ApiError& e) {
      ADD_FAILURE() << "an ApiError: " << e.what();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(snapshot(), before) << reply.dump();
  }
  // One log-in per case shows that each failure came from the reply and not from a check made
  // before sending.
  EXPECT_EQ(site.count("login"), std::size(cases));
}

TEST_F(LinkTest, ProductEntriesAreReadOnlyWhenTheCatalogueIsTakenOver) {
  make_shop();
  add_product("Lahmacun");
  Json reply = kFullReply;
  // Such an entry makes the link fail when the catalogue is taken over. Here an active local
  // product prevents that, so the entry is merely counted: 3 + 1 = 4.
  reply["products"].push_back(Json{{"name", "no id, never read"}});
  reply_with(reply);
  EXPECT_EQ(st().link_site("0501234567", "sirr-123")["products"], 4);
}

TEST_F(LinkTest, RefusedLogInPassesOnUnchangedAndWritesNothing) {
  make_shop();
  std::string before = snapshot();
  site.queue("login", SiteReply::raw(401, R"({"error": "Telefon və ya şifrə səhvdir"})", "application/json"));
  // The hosted edition's own text and its code 401 have to reach the caller as they are, not as
  // the 400 used for local refusals.
  ApiError e = api_error([&] { st().link_site("0501234567", "wrong-pass"); });
  EXPECT_EQ(e.what(), std::string("Telefon və ya şifrə səhvdir"));
  EXPECT_EQ(e.code, 401);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LinkTest, ReLinkKeepsStaffProductsAndTheSaltSoPinsStillWork) {
  make_shop();
  login();  // a device logged in before the re-link stays logged in
  std::int64_t p = add_product("Lahmacun");
  // Gives the re-link something to clear: prod_hash is expected to be empty afterwards.
  st().set_meta("prod_hash", "old");
  std::string staff_before = rows("SELECT * FROM staff ORDER BY id").dump();
  Json reply = kFullReply;
  // The stored PIN hashes were made with the shop's salt. If a re-link took this one over, the
  // staff would stay but their PINs would no longer match.
  reply["acc"]["salt"] = "ffffffffffffffff";  // the account's salt differs from the shop's
  reply_with(reply);
  Json r = st().link_site("050 123 45 67", "new-pass-1", false);
  EXPECT_EQ(r.dump(), R"({"biz":"  Dönər   Evi ","staff":3,"products":3})");
  EXPECT_EQ(rows("SELECT * FROM staff ORDER BY id").dump(), staff_before);
  EXPECT_EQ(rows("SELECT id FROM products").dump(), "[{\"id\":" + std::to_string(p) + "}]");
  EXPECT_EQ(st().meta("salt"), kSalt);
  EXPECT_EQ(st().meta("site_token"), "cloud-token-1");
  EXPECT_EQ(st().meta("prod_hash"), "");
  EXPECT_EQ(st().meta("biz"), "  Dönər   Evi ");
  // The password does change with a re-link, unlike the salt and the staff: the hash now fits the
  // one just typed.
  EXPECT_TRUE(pass_ok("new-pass-1", st().meta("pass_hash")));
  // The owner still passes the PIN check with the PIN of before.
  auto [code, reply2] = call(act("z_status"), owner());
  EXPECT_EQ(code, 200) << reply2.dump();
}

// A token that could not travel in a header, or of no sane length, is refused with a
// message for the owner before anything is stored; one of 1024 characters is taken.
TEST_F(LinkTest, TokenThatCannotTravelInAHeaderIsRefusedAndNothingStored) {
  make_shop();
  st().set_meta("site_token", "tok-before");
  const std::string before = snapshot();
  // Covers a line break, a tab, the DEL character and a NUL, plus a token one character too long.
  // The NUL case passes its length of 5 because the text would otherwise end at "nul".
  for (const std::string& bad : {std::string("new\r\nX-Evil: 1"), std::string("tab\there"), std::string("del\x7f"),
                                 std::string("nul\0x", 5), std::string(1025, 'a')}) {
    // Both kinds of link are tried, since each of them stores the token.
    for (bool import_data : {true, false}) {
      reply_with(Json{{"token", bad}, {"acc", {{"biz", "Başqa"}}}});
      ApiError e = api_error([&] { st().link_site("0501234567", "sirr-123", import_data); });
      // Looks only for the word for the key within the message, so the rest of the wording may
      // change.
      EXPECT_NE(std::string(e.what()).find("açar"), std::string::npos) << e.what();
      EXPECT_EQ(snapshot(), before) << bad.size();
    }
  }
  // 1024 characters is the longest token accepted, one less than the refused case above.
  reply_with(Json{{"token", std::string(1024, 'a')}});
  st().link_site("0501234567", "sirr-123", false);
  EXPECT_EQ(st().meta("site_token"), std::string(1024, 'a'));
}

// Every request of a till reads the settings and every boot reply carries them: an
// account that brings more than a shop's settings ever hold is refused as an unusable
// token is, with a message for the owner and nothing stored. Up to the bounds it is taken.
TEST_F(LinkTest, AccountSettingsBeyondTheBoundsAreRefusedAndNothingStored) {
  make_shop();
  st().set_meta("site_token", "tok-before");
  const std::string before = snapshot();
  // Builds an object of n small settings, k0 up to k(n-1), to test the number of keys apart from
  // the length of the text.
  auto keys = [](size_t n) {
    Json o = Json::object();
    auto& members = o.get_ref<Json::object_t&>();  // appended: `o[key]` would search
    for (size_t i = 0; i < n; ++i) members.emplace_back("k" + std::to_string(i), 1);
    return o;
  };
  // {"big": "x…x"} is 11 bytes besides its value.
  auto text_of = [](size_t bytes) { return Json{{"big", std::string(bytes - 11, 'x')}}; };
  const std::string too_many = "Saytın verdiyi ayarlar yararsızdır (1000-dən çox ayar var) — bağlantı saxlanmadı";
  const std::string too_long = "Saytın verdiyi ayarlar yararsızdır (1048576 baytdan uzundur) — bağlantı saxlanmadı";
  // The first and third cases go over a bound by exactly one, a key or a byte. The last hides the
  // long text in a list under a known key, so measuring plain text values alone would miss it.
  const std::pair<Json, std::string> refused[] = {
      {keys(MAX_SETTINGS_KEYS + 1), too_many},
      {keys(80000), too_many},
      {text_of(MAX_SETTINGS_BYTES + 1), too_long},
      {Json{{"cats", Json::array({std::string(MAX_SETTINGS_BYTES, 'c')})}}, too_long},
  };
  for (const auto& [settings, message] : refused) {
    for (bool import_data : {true, false}) {
      reply_with(Json{{"token", "t-new"}, {"acc", {{"biz", "Başqa"}, {"settings", settings}}}});
      ApiError e = api_error([&] { st().link_site("0501234567", "sirr-123", import_data); });
      EXPECT_EQ(e.what(), message);
      EXPECT_EQ(e.code, 400);
      EXPECT_EQ(snapshot(), before) << settings.size();
    }
  }
  // Exactly at either bound the settings are accepted, and every value sent can be read back
  // unchanged.
  for (const Json& settings : {keys(MAX_SETTINGS_KEYS), text_of(MAX_SETTINGS_BYTES)}) {
    reply_with(Json{{"token", "t-new"}, {"acc", {{"settings", settings}}}});
    st().link_site("0501234567", "sirr-123", false);
    EXPECT_EQ(st().meta("site_token"), "t-new");
    Json stored = st().settings();
    for (auto& el : settings.items()) EXPECT_EQ(stored[el.key()], el.value());
  }
}

// Settings stored before the bounds were kept are cut to them when the Store opens, and a
// re-link lays the account's over what was kept.
TEST_F(LinkTest, StoredSettingsBeyondTheBoundsAreCutAndARelinkLaysOverThem) {
  make_shop();
  std::string stored = R"({"footer": "Köhnə", )";
  // Together with footer and last this makes 80002 keys, far over the bound. They are written
  // straight into meta, past the check that a link makes.
  for (int i = 0; i < 80000; ++i) stored += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  stored += R"("last": true})";
  st().set_meta("settings", stored);
  // Opening the Store again is what cuts the stored settings; the link afterwards works on what is
  // left.
  reopen(site.deps(2));
  Json reply = kFullReply;
  // One key of each kind: k5 and kitchen replace values already there, qr must be dropped, and
  // added is new and goes to the end.
  reply["acc"]["settings"] = Json{{"k5", "new"}, {"kitchen", true}, {"qr", 1}, {"added", 2}};
  reply_with(reply);
  st().link_site("0501234567", "sirr-123", false);
  Json s = st().settings();
  // The cut keeps the first 1000 stored keys, footer and k0 to k998. Footer is one of the 7
  // default keys, which leaves 7 + 999, and the account's new key adds 1.
  ASSERT_EQ(s.size(), 7u + 999 + 1);
  auto it = s.begin();
  for (const char* k : {"stock", "footer", "address", "cats", "kitchen", "stations", "couriers"}) {
    EXPECT_EQ(it.key(), k);
    ++it;
  }
  // ASSERT stops at the first wrong key, as one shift would otherwise report hundreds of failures.
  for (int i = 0; i < 999; ++i, ++it) ASSERT_EQ(it.key(), "k" + std::to_string(i));
  EXPECT_EQ(it.key(), "added");
  EXPECT_EQ(s["footer"], "Köhnə");
  EXPECT_EQ(s["kitchen"], true);
  EXPECT_EQ(s["k5"], "new");
  EXPECT_EQ(s["k1"], 1);
  EXPECT_FALSE(s.contains("qr"));
}

// However deep an unread key of the log-in reply nests, the link fails and stores nothing.
TEST_F(LinkTest, DeeplyNestedLogInReplyFailsAndStoresNothing) {
  make_shop();
  const std::string before = snapshot();
  // The reply is built as raw text, with a usable token and the deep nesting under a key that
  // linking has no use for. Even so the whole reply has to fail.
  site.queue("login", SiteReply::raw(200, "{\"token\": \"t\", \"x\": " + nested_json(50000) + "}", "application/json"));
  EXPECT_THROW(st().link_site("0501234567", "sirr-123", false), std::exception);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LinkTest, ReLinkOfAShopNotConfiguredTakesTheAccountButNoStaffOrProducts) {
  reply_with(kFullReply);
  // No number is stored yet, so a different one is accepted and becomes the shop's. Leaving out
  // the import still holds for an empty shop: staff and products stay at 0.
  st().link_site("0551112233", "sirr-123", false);
  EXPECT_EQ(st().meta("phone"), "994551112233");
  EXPECT_EQ(st().meta("salt"), "a1b2c3d4e5f60718");  // no salt was stored: the account's
  EXPECT_EQ(st().meta("site_token"), "cloud-token-1");
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM staff"), 0);
  EXPECT_EQ(st().one("SELECT COUNT(*) FROM products"), 0);
}

TEST_F(LinkTest, ReLinkIgnoresStaffAndProductsThatAreNoLists) {
  make_shop();
  Json reply = kFullReply;
  // With the import on, a text in place of either list makes the link fail. Without it the two are
  // only counted, and something that is no list counts as 0.
  reply["staff"] = "x";
  reply["products"] = 5;
  reply_with(reply);
  EXPECT_EQ(st().link_site("0501234567", "sirr-123", false).dump(), R"({"biz":"  Dönər   Evi ","staff":0,"products":0})");
}

}  // namespace
}  // namespace tovra::testing
