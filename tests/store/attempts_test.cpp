// Failed log-ins: counted through their index, and pruned once they no longer count.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "store/access.h"
#include "tests/support/fixture.h"
#include "tests/support/statement_log.h"

namespace tovra::testing {
namespace {

class Attempts : public ShopTest {
 protected:
  std::pair<int, Json> wrong_log_in(const std::string& ip) {
    return call(act("login", {{"phone", kPhone}, {"pass", "wrong"}}), {}, ip);
  }
  void add(const std::string& ip, long long age, int n = 1) {
    for (int k = 0; k < n; ++k)
      store().q("INSERT INTO attempts(ip, kind, ts) VALUES (?, 'login', ?)", {ip, epoch_seconds() - age});
  }
  std::int64_t rows(const std::string& where) { return count("SELECT COUNT(*) FROM attempts WHERE " + where); }
};

TEST_F(Attempts, EveryStatementOnAttemptsUsesTheIndex) {
  add("10.0.0.1", 10, 3);
  StatementLog log(store());
  wrong_log_in("10.0.0.1");
  wrong_log_in("10.0.0.2");
  int seen = 0, pruned = 0;
  for (const std::string& sql : log.statements()) {
    if (sql.rfind("DELETE FROM attempts", 0) == 0) {
      ++pruned;
      std::string plan;
      for (auto& r : store().q("EXPLAIN QUERY PLAN " + sql, {0, 16}).fetchall()) plan += r["detail"].get<std::string>() + "; ";
      EXPECT_NE(plan.find("USING COVERING INDEX idx_attempts_ts (ts<?)"), std::string::npos) << sql << " -> " << plan;
      EXPECT_EQ(plan.find("SCAN attempts"), std::string::npos) << sql << " -> " << plan;
    }
    if (sql.find("attempts") == std::string::npos || sql.rfind("SELECT", 0) != 0) continue;
    ++seen;
    std::string plan;
    // Bound as a log-in binds them, so the plan is the one the count gets.
    for (auto& r : store().q("EXPLAIN QUERY PLAN " + sql, {"10.0.0.1", "login", 0}).fetchall())
      plan += r["detail"].get<std::string>() + "; ";
    EXPECT_NE(plan.find("USING COVERING INDEX idx_attempts (ip=? AND kind=? AND ts>?)"), std::string::npos)
        << sql << " -> " << plan;
  }
  EXPECT_EQ(seen, 4) << "each log-in counts twice: before hashing and under the lock";
  EXPECT_EQ(pruned, 2) << "each failed log-in prunes";
}

TEST_F(Attempts, RowsThatNoLongerCountArePrunedAFewPerFailedLogIn) {
  const long long window = LOGIN_ATTEMPT_WINDOW;
  add("10.0.0.1", window + 3600, 30);  // an old spray
  add("10.0.0.2", window, 2);          // exactly the window's age: counts no longer
  add("10.0.0.3", window - 1, 7);      // still counts
  ASSERT_EQ(count("SELECT COUNT(*) FROM attempts"), 39);

  wrong_log_in("10.0.0.4");
  // A bounded number of the oldest go with each new row, never one that still counts.
  EXPECT_EQ(rows("ts <= " + std::to_string(epoch_seconds() - window)), 32 - ATTEMPT_PRUNE_ROWS);
  for (int k = 0; k < 3; ++k) wrong_log_in("10.0.0.4");
  EXPECT_EQ(rows("ts <= " + std::to_string(epoch_seconds() - window)), 0);
  EXPECT_EQ(rows("ip = '10.0.0.3'"), 7);
  EXPECT_EQ(rows("ip = '10.0.0.4'"), 4);

  // The rows left still count exactly: one more wrong log-in locks 10.0.0.3 out.
  EXPECT_EQ(wrong_log_in("10.0.0.3").second["error"], "Nömrə və ya şifrə səhvdir");
  EXPECT_EQ(wrong_log_in("10.0.0.3").second["error"], "Çox səhv cəhd — 15 dəqiqə sonra yenə yoxlayın");
  advance(1);  // the seven reach the window's age and count no longer; the eighth still does
  EXPECT_EQ(wrong_log_in("10.0.0.3").second["error"], "Nömrə və ya şifrə səhvdir");
}

}  // namespace
}  // namespace tovra::testing
