// The background jobs cycle: a push at once and after every pause, the backup test on
// cycles 1, 11, 21 …, failures swallowed; run with no pause, so many cycles take no time.
#include <atomic>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "desktop/jobs.h"
#include "tests/server/server_fixture.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

using desktop::Jobs;
using namespace std::chrono_literals;

// What the steps saw, in order: the number of pushes so far at each backup.
struct Record {
  std::mutex m;
  std::condition_variable cv;
  int pushes = 0;
  std::vector<int> backups_at;

  void push() {
    std::lock_guard g(m);
    ++pushes;
    cv.notify_all();
  }
  void backup() {
    std::lock_guard g(m);
    backups_at.push_back(pushes);
  }
  void wait_pushes(int n) {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return pushes >= n; }));
  }
};

TEST(Jobs, PushesAtOnceAndTestsTheBackupOnCycles1_11_21) {
  Record r;
  {
    Jobs jobs({[&] { r.push(); }, [&] { r.backup(); }}, 0ms);
    jobs.start();
    r.wait_pushes(25);
  }  // ends the thread
  std::lock_guard g(r.m);
  ASSERT_GE(r.backups_at.size(), 3u);
  EXPECT_EQ(r.backups_at[0], 1) << "the first cycle pushes, then tests the backup";
  EXPECT_EQ(r.backups_at[1], 11);
  EXPECT_EQ(r.backups_at[2], 21);
  for (size_t i = 0; i < r.backups_at.size(); ++i) EXPECT_EQ(r.backups_at[i], static_cast<int>(10 * i + 1));
}

TEST(Jobs, CycleRunsTheBackupStepOnlyWhenTheNumberLeavesOneByTen) {
  struct Case {
    long long n;
    bool backup;
  };
  for (Case c : {Case{1, true}, Case{2, false}, Case{9, false}, Case{10, false}, Case{11, true}, Case{20, false},
                 Case{21, true}, Case{101, true}}) {
    int pushes = 0, backups = 0;
    Jobs jobs({[&] { ++pushes; }, [&] { ++backups; }});
    jobs.cycle(c.n);
    EXPECT_EQ(pushes, 1) << c.n;
    EXPECT_EQ(backups, c.backup ? 1 : 0) << c.n;
    EXPECT_EQ(jobs.cycles(), c.n);
  }
}

TEST(Jobs, FailingStepsDoNotStopTheThread) {
  Record r;
  {
    Jobs jobs({[&] {
                 r.push();
                 if (r.pushes % 2) throw std::runtime_error("offline");
                 throw 42;  // not even an exception class
               },
               [&] {
                 r.backup();
                 throw std::runtime_error("disk full");
               }},
              0ms);
    jobs.start();
    r.wait_pushes(12);
  }
  std::lock_guard g(r.m);
  ASSERT_GE(r.backups_at.size(), 2u);
  EXPECT_EQ(r.backups_at[1], 11) << "a failed backup is tried again ten cycles later";
}

TEST(Jobs, PauseHoldsTheNextCycleAndEndingWakesIt) {
  Record r;
  {
    Jobs jobs({[&] { r.push(); }, {}});  // the real 30 s pause
    jobs.start();
    jobs.start();  // still one thread
    r.wait_pushes(1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(jobs.cycles(), 1);
  }  // returns without waiting for the pause
  EXPECT_EQ(r.pushes, 1);
}

TEST(Jobs, AStopDuringThePushLeavesThatCyclesBackupToTheClose) {
  std::promise<void> pushing;
  std::promise<void> go_on;
  std::shared_future<void> released = go_on.get_future().share();
  std::atomic<int> backups{0};
  auto jobs = std::make_unique<Jobs>(Jobs::Steps{[&] {
                                                   pushing.set_value();
                                                   released.wait();
                                                 },
                                                 [&] { ++backups; }},
                                     0ms);
  jobs->start();
  pushing.get_future().wait();  // cycle 1, whose backup test would follow the push
  jobs->stop();
  go_on.set_value();
  jobs.reset();  // the thread has ended
  EXPECT_EQ(backups, 0);
}

class DailyBackup : public SandboxTest {
 protected:
  std::filesystem::path file(const char* day) const {
    return dir_->path() / "data" / "backups" / (std::string("tovra_") + day + ".db");
  }
};

TEST_F(DailyBackup, MadeWhenNoneWasMadeTodayAndOnlyThen) {
  seed::seed_shop(store(), {});
  desktop::backup_if_due(store());
  EXPECT_TRUE(std::filesystem::exists(file("20250310")));
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 09:03:07");

  std::filesystem::remove(file("20250310"));
  advance(5 * 3600);
  desktop::backup_if_due(store());
  EXPECT_FALSE(std::filesystem::exists(file("20250310"))) << "today's backup is already made";

  set_time("2025-03-11 00:00:01");
  desktop::backup_if_due(store());
  EXPECT_TRUE(std::filesystem::exists(file("20250311")));
}

TEST_F(DailyBackup, AnyLastBackupTextNotOfTodayLeadsToABackup) {
  for (const char* stored : {"2025-03-09 23:59:59", "garbage", "10.03.2025", " 2025-03-10"}) {
    store().set_meta("last_backup", stored);
    std::filesystem::remove_all(dir_->path() / "data" / "backups");
    desktop::backup_if_due(store());
    EXPECT_TRUE(std::filesystem::exists(file("20250310"))) << stored;
  }
  store().set_meta("last_backup", "2025-03-10");  // the date alone is today too
  std::filesystem::remove_all(dir_->path() / "data" / "backups");
  desktop::backup_if_due(store());
  EXPECT_FALSE(std::filesystem::exists(file("20250310")));
}

}  // namespace
}  // namespace tovra::testing
