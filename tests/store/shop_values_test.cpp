// The Store's typed reads and writes of single stored values: each reaches the row an
// existing database keeps under its stored name.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "store/meta_keys.h"
#include "tests/support/fixture.h"

namespace tovra {
namespace {

using ShopValuesTest = testing::SandboxTest;

TEST_F(ShopValuesTest, EachReadFindsTheRowOfItsStoredName) {
  struct Case {
    const char* stored_name;  // as databases written by earlier releases hold it
    std::function<std::string(Store&)> read;
  };
  const Case cases[] = {
      {"biz", &Store::shop_name},
      {"phone", &Store::owner_phone},
      {"site_token", &Store::site_token},
      {"last_push", &Store::last_push_time},
      {"last_pull", &Store::last_pull_time},
      {"push_err", &Store::push_error},
      {"last_backup", &Store::last_backup_time},
      {"printer", &Store::chosen_printer},
      {"qr_url", &Store::shown_address},
  };
  Store& st = store();
  // Every row holds a different text, so a read of the wrong row shows.
  for (const Case& c : cases)
    st.q("INSERT INTO meta(k, v) VALUES (?, ?)", {c.stored_name, std::string("v:") + c.stored_name});
  for (const Case& c : cases)
    EXPECT_EQ(c.read(st), std::string("v:") + c.stored_name) << c.stored_name;
}

TEST_F(ShopValuesTest, ReadsOfAnAbsentValueAreEmpty) {
  Store& st = store();
  EXPECT_EQ(st.chosen_printer(), "");
  EXPECT_EQ(st.shown_address(), "");
  EXPECT_EQ(st.site_token(), "");
}

TEST_F(ShopValuesTest, WritesLandUnderTheStoredNameAndReplaceTheValue) {
  Store& st = store();
  st.choose_printer("Kassa 1");
  st.choose_printer("Mətbəx");
  st.show_address("http://192.168.1.5:8790/");
  EXPECT_EQ(st.one("SELECT v FROM meta WHERE k = 'printer'"), "Mətbəx");
  EXPECT_EQ(st.one("SELECT COUNT(*) FROM meta WHERE k = 'printer'"), 1);
  EXPECT_EQ(st.one("SELECT v FROM meta WHERE k = 'qr_url'"), "http://192.168.1.5:8790/");
  EXPECT_EQ(st.chosen_printer(), "Mətbəx");
}

TEST_F(ShopValuesTest, NoTwoKeysShareARow) {
  using namespace meta_key;
  const char* keys[] = {PHONE,     PASS_HASH, BIZ,       OWNER,     SALT,         SETTINGS,
                        SITE_TOKEN, PROD_HASH, PULL_ACK, PUSH_PING, LAST_PUSH,    PUSH_ERR,
                        LAST_PULL, PULLED_TOTAL, LAST_BACKUP, PRINTER, QR_URL};
  std::set<std::string> names(std::begin(keys), std::end(keys));
  EXPECT_EQ(names.size(), std::size(keys));
}

}  // namespace
}  // namespace tovra
