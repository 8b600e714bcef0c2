// The server's admission rules on their own: the body memory with the part kept for
// small bodies, and the API threads that large bodies never take all of.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "server/admission.h"

namespace tovra {
namespace {

using namespace std::chrono_literals;

constexpr size_t BUDGET = 256u << 20;  // the server's
constexpr size_t LARGE = 2000000;      // the largest body read

class BodyBudgetTest : public ::testing::Test {
 protected:
  // Takes at once or not at all; a body that waits is counted in `waiting`.
  bool take(uint32_t addr, size_t length) {
    BodyBudget::Held h;
    if (budget.take(&held.emplace_back(), addr, body_weight(length), [this](BodyBudget::Held) { ++woken; }, h)) {
      held.back() = h;
      return true;
    }
    ++waiting;
    return false;
  }
  // Fills the part open to every body to within 28 bytes (less than any body weighs).
  void fill_open_part() {
    ASSERT_TRUE(take(1, LARGE));
    ASSERT_TRUE(take(2, LARGE));
    ASSERT_TRUE(take(3, 910404));
  }

  BodyBudget budget{BUDGET};
  std::deque<BodyBudget::Held> held;
  int waiting = 0, woken = 0;
};

TEST_F(BodyBudgetTest, LargeBodiesTakeOnlyThePartOpenToEveryBody) {
  ASSERT_TRUE(take(1, LARGE));
  ASSERT_TRUE(take(2, LARGE));
  EXPECT_FALSE(take(3, LARGE)) << "a third would reach into the kept quarter";
  EXPECT_FALSE(take(4, LARGE));
  EXPECT_TRUE(take(5, 100)) << "a small body is let in past them";
  budget.give(held[0]);
  EXPECT_EQ(woken, 1) << "room for one of the two waiting";
}

TEST_F(BodyBudgetTest, ATillsRequestsFindRoomWhileTheOpenPartIsFull) {
  fill_open_part();
  // Log-in, boot, a sync of a few sales, the largest small body: one after the other.
  for (size_t n : {60u, 20u, 4000u, static_cast<unsigned>(SMALL_BODY)}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(take(100, n));
    budget.give(held.back());
  }
  EXPECT_EQ(waiting, 0);
}

TEST_F(BodyBudgetTest, OneAddressHoldsAtMostOneSmallBodysWeightOfTheKeptPart) {
  fill_open_part();
  EXPECT_TRUE(take(7, SMALL_BODY / 2));
  EXPECT_TRUE(take(7, SMALL_BODY / 2));
  EXPECT_FALSE(take(7, 1)) << "its share is full: it waits";
  EXPECT_TRUE(take(8, SMALL_BODY)) << "another address is let in";
  EXPECT_FALSE(take(9, SMALL_BODY + 1)) << "a body above the small size never takes the kept part";
  // Given back, the address's share is free again.
  budget.give(held[3]);
  EXPECT_EQ(woken, 1) << "the waiting small body of the same address";
}

TEST_F(BodyBudgetTest, SixteenAddressesAtTheirShareLeaveMostOfTheKeptPart) {
  fill_open_part();
  for (uint32_t a = 0; a < 16; ++a) ASSERT_TRUE(take(1000 + a, SMALL_BODY)) << a;
  // The kept quarter holds 49 small bodies of the largest kind from 49 addresses.
  int more = 0;
  for (uint32_t a = 16; a < 100 && take(1000 + a, SMALL_BODY); ++a) ++more;
  EXPECT_EQ(16 + more, 49);
  EXPECT_EQ(waiting, 1);
}

TEST_F(BodyBudgetTest, ABodyHeavierThanTheOpenPartIsLetInAlone) {
  BodyBudget small_budget{10u << 20};  // 7.5 MB open to every body
  BodyBudget::Held h;
  EXPECT_TRUE(small_budget.try_take(1, body_weight(200000), h)) << "8.2 MB, alone";
  BodyBudget::Held second;
  EXPECT_FALSE(small_budget.try_take(2, body_weight(200000), second));
  small_budget.give(h);
  EXPECT_TRUE(small_budget.try_take(2, body_weight(200000), second));
}

TEST(BodyBudgetOrder, WaitingBodiesAreLetInLightestFirstThenInOrderOfArrival) {
  BodyBudget budget{BUDGET};
  BodyBudget::Held first;
  // The open part full to within 1,000 bytes of weight.
  ASSERT_TRUE(budget.try_take(1, BUDGET - BUDGET / 4 - 1000, first));
  // Each is larger than a small body, so it waits for the open part.
  const size_t sizes[] = {LARGE, SMALL_BODY + 3, LARGE / 2, SMALL_BODY + 3, SMALL_BODY + 1};
  std::vector<int> order;
  std::vector<BodyBudget::Held> let_in;
  int who[5];
  for (int k = 0; k < 5; ++k) {
    BodyBudget::Held h;
    ASSERT_FALSE(budget.take(&who[k], 10 + k, body_weight(sizes[k]), [&, k](BodyBudget::Held held) {
      order.push_back(k);
      let_in.push_back(held);
    }, h)) << k;
  }
  budget.give(first);
  // All fit once the first is given back: the lightest first, equal ones as they came.
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2, 0}));
}

TEST(AddressShareTest, AnAddressHoldsAtMostItsShareAndGetsItBack) {
  AddressShare shares;
  struct Case {
    uint32_t addr;
    int most;
    bool taken;
  } cases[] = {
      {0x0a000001, 2, true},
      {0x0a000001, 2, true},
      {0x0a000001, 2, false},  // its share is full
      {0x0a000002, 2, true},   // another address is counted apart
      {0x0a000001, 3, true},   // a larger share (more slots free) lets one more in
      {0x0b000001, 3, false},  // the same low 16 bits: counted with 10.0.0.1
  };
  for (const auto& c : cases) EXPECT_EQ(shares.take(c.addr, c.most), c.taken) << std::hex << c.addr << " " << c.most;
  shares.give(0x0a000001);
  EXPECT_TRUE(shares.take(0x0a000001, 3)) << "a closed connection frees its place";
  EXPECT_FALSE(shares.take(0x0a000001, 3));
}

// Four API threads; large jobs block until released.
TEST(ApiThreadsTest, LargeRequestsNeverTakeTheLastThread) {
  ApiThreads api(4);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> large_started{0}, large_done{0};
  auto large = [&] {
    ++large_started;
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return release; });
    ++large_done;
  };
  for (int k = 0; k < 5; ++k) api.run(true, large);
  std::promise<int> small_saw;
  api.run(false, [&] { small_saw.set_value(large_started.load()); });
  auto f = small_saw.get_future();
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << "the small request never found a thread";
  EXPECT_LE(f.get(), 3) << "large requests ran on every thread";
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  api.join();
  EXPECT_EQ(large_done.load(), 5) << "the large ones waiting ran in turn";
}

}  // namespace
}  // namespace tovra
