// Another program holding the database: a short lock is waited for, a long one fails
// the action cleanly with nothing of it written.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/json_text.h"
#include "tests/support/fixture.h"

namespace tovra {
namespace {

using testing::act;
using testing::ShopTest;

class OtherProgram : public ShopTest {
 protected:
  // Another connection (a database tool) writes and holds its write lock for `hold`;
  // `locked` is set once it holds it.
  std::future<void> hold_write_lock(std::chrono::milliseconds hold, std::promise<void>& locked) {
    return std::async(std::launch::async, [this, hold, &locked] {
      SQLite::Database other(store().db_path(), SQLite::OPEN_READWRITE);
      other.exec("BEGIN IMMEDIATE");
      other.exec("INSERT INTO meta(k, v) VALUES ('tool', 'was here')");
      locked.set_value();
      std::this_thread::sleep_for(hold);
      other.exec("COMMIT");
    });
  }
  std::pair<int, Json> save_product() {
    return call(act("product_save", Json{{"p", Json{{"name", "Lahmacun"}, {"price", "3,50"}}}}), owner());
  }
  Json products() { return store().one("SELECT COUNT(*) FROM products"); }
};

TEST_F(OtherProgram, AShortWriteLockIsWaitedFor) {
  std::promise<void> locked;
  auto other = hold_write_lock(std::chrono::milliseconds(800), locked);
  locked.get_future().wait();
  auto [code, r] = save_product();
  other.get();
  EXPECT_EQ(code, 200) << json_text(r);
  EXPECT_EQ(products(), 1);
  EXPECT_EQ(store().meta("tool"), "was here");
}

TEST_F(OtherProgram, ALongWriteLockFailsTheActionWithNothingWritten) {
  std::promise<void> locked;
  auto other = hold_write_lock(std::chrono::milliseconds(6500), locked);
  locked.get_future().wait();
  try {
    save_product();
    ADD_FAILURE() << "the action ran while another program held the database";
  } catch (const SQLite::Exception& e) {
    EXPECT_STREQ(e.what(), "database is locked");
  }
  other.get();
  EXPECT_EQ(products(), 0);
  // The connection is usable again at once.
  auto [code, r] = save_product();
  EXPECT_EQ(code, 200) << json_text(r);
  EXPECT_EQ(products(), 1);
}

}  // namespace
}  // namespace tovra
