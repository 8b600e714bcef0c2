// The memory of request heads that wait for more bytes: bounded process-wide, the head
// waiting longest giving way.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/admission.h"

namespace tovra {
namespace {

struct Told : GivesWay {
  void give_way() override { told = true; }
  bool told = false;
};

class HeadBudgetTest : public ::testing::Test {
 protected:
  // `n` waiting heads, each with its own record of being told.
  void make(size_t n) {
    // Each record is allocated on its own, so its address stays the same while the vector grows;
    // the budget is handed references to them.
    for (size_t k = 0; k < n; ++k) {
      held.push_back(std::make_unique<HeadBudget::Held>());
      who.push_back(std::make_shared<Told>());
    }
  }
  bool hold(size_t k, size_t bytes) { return budget.hold(*held[k], bytes, who[k]); }

  // Declared first, the budget is destroyed last, after the records it was given.
  HeadBudget budget{100};
  std::vector<std::unique_ptr<HeadBudget::Held>> held;
  std::vector<std::shared_ptr<Told>> who;
};

TEST_F(HeadBudgetTest, TheHeadWaitingLongestGivesWayPastTheCap) {
  make(4);
  EXPECT_TRUE(hold(0, 40));
  EXPECT_TRUE(hold(1, 40));
  // The new size replaces the old one: 40 + 50 = 90, not 130.
  EXPECT_TRUE(hold(1, 50)) << "a head that grows holds what its buffer takes now";
  EXPECT_EQ(budget.in_use(), 90u);
  // 90 + 30 passes 100, so the first head's 40 goes and 80 remain.
  EXPECT_TRUE(hold(2, 30));
  EXPECT_TRUE(who[0]->told) << "the oldest made room";
  EXPECT_FALSE(who[1]->told);
  EXPECT_EQ(budget.in_use(), 80u);
  budget.release(*held[0]);
  EXPECT_EQ(budget.in_use(), 80u) << "what gave way was counted out already";
  budget.release(*held[1]);
  EXPECT_EQ(budget.in_use(), 30u);
  // 30 + 70 is exactly 100: reaching the cap pushes nobody out.
  EXPECT_TRUE(hold(3, 70));
  EXPECT_FALSE(who[2]->told) << "within the cap again";
}

TEST_F(HeadBudgetTest, TheOldestHeadGrowingPastTheCapGivesWayItself) {
  make(2);
  EXPECT_TRUE(hold(0, 60));
  EXPECT_TRUE(hold(1, 30));
  // Growing does not renew a head's place in the order. 80 + 30 is 110, head 0 is still the
  // oldest, and its earlier 60 is given back too, leaving 30.
  EXPECT_FALSE(hold(0, 80)) << "the one to give way is itself";
  EXPECT_FALSE(who[1]->told);
  EXPECT_EQ(budget.in_use(), 30u);
  budget.release(*held[0]);
  EXPECT_EQ(budget.in_use(), 30u);
}

TEST_F(HeadBudgetTest, ManyHeadsGiveWayUntilANewOneFits) {
  make(11);
  for (size_t k = 0; k < 10; ++k) ASSERT_TRUE(hold(k, 10));
  // 100 + 35 needs four heads of 10 gone: three would leave 105, four leave 95.
  EXPECT_TRUE(hold(10, 35));
  for (size_t k = 0; k < 10; ++k) EXPECT_EQ(who[k]->told, k < 4) << k;
  EXPECT_EQ(budget.in_use(), 95u);
  // Four of these were already counted out; subtracting them again would miss zero.
  for (size_t k = 0; k < 11; ++k) budget.release(*held[k]);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace tovra
