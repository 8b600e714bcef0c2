// The server's admission rules on their own: the connection slots and what each
// address holds of them, the body memory with the part kept for small bodies, and the
// API threads that large bodies never take all of.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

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
    BodyBudget::Clock::time_point retry;
    if (budget.take(&held.emplace_back(), PeerKey::v4(addr), body_weight(length), true,
                    [this](BodyBudget::Held) { ++woken; }, h, retry)) {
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
  EXPECT_TRUE(small_budget.try_take(PeerKey::v4(1), body_weight(200000), h)) << "8.2 MB, alone";
  BodyBudget::Held second;
  EXPECT_FALSE(small_budget.try_take(PeerKey::v4(2), body_weight(200000), second));
  small_budget.give(h);
  EXPECT_TRUE(small_budget.try_take(PeerKey::v4(2), body_weight(200000), second));
}

TEST(BodyBudgetOrder, WaitingBodiesAreLetInLightestFirstThenInOrderOfArrival) {
  BodyBudget budget{BUDGET};
  BodyBudget::Held first;
  // The open part full to within 1,000 bytes of weight.
  ASSERT_TRUE(budget.try_take(PeerKey::v4(1), BUDGET - BUDGET / 4 - 1000, first));
  // Each is larger than a small body, so it waits for the open part.
  const size_t sizes[] = {LARGE, SMALL_BODY + 3, LARGE / 2, SMALL_BODY + 3, SMALL_BODY + 1};
  std::vector<int> order;
  std::vector<BodyBudget::Held> let_in;
  int who[5];
  for (int k = 0; k < 5; ++k) {
    BodyBudget::Held h;
    BodyBudget::Clock::time_point retry;
    ASSERT_FALSE(budget.take(&who[k], PeerKey::v4(10 + k), body_weight(sizes[k]), true, [&, k](BodyBudget::Held held) {
      order.push_back(k);
      let_in.push_back(held);
    }, h, retry)) << k;
  }
  budget.give(first);
  // All fit once the first is given back: the lightest first, equal ones as they came.
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2, 0}));
}

// A connection as the slots see it: it notes when it is told to give way.
struct FakeConn : GivesWay {
  void give_way() override { ++told; }
  ConnectionSlots::Ticket ticket;
  int told = 0;
};

PeerKey v4(const char* text) { return PeerKey::of(boost::asio::ip::make_address(text)); }

class SlotsTest : public ::testing::Test {
 protected:
  // A connection from `addr` on a slot of its own, counted in and waiting for its
  // request; null when refused.
  std::shared_ptr<FakeConn> connect(ConnectionSlots& slots, PeerKey addr) {
    if (!slots.take_slot()) return nullptr;
    auto c = std::make_shared<FakeConn>();
    if (!slots.count_in(c->ticket, addr, c)) {
      slots.give_slot();
      return nullptr;
    }
    conns.push_back(c);
    return c;
  }
  // The same, with its request come whole.
  std::shared_ptr<FakeConn> connect_served(ConnectionSlots& slots, PeerKey addr) {
    auto c = connect(slots, addr);
    if (c) {
      EXPECT_TRUE(slots.settled(c->ticket));
    }
    return c;
  }

  std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<FakeConn>> conns;
};

TEST_F(SlotsTest, AnAddressHoldsAtMostItsShareCountedByTheWholeAddress) {
  ConnectionSlots slots(100, 2, open);
  struct Case {
    const char* addr;
    bool admitted;
  } cases[] = {
      {"10.0.0.1", true},
      {"10.0.0.1", true},
      {"10.0.0.1", false},  // its share is full
      {"10.0.0.2", true},   // another address is counted apart
      {"10.1.0.1", true},   // so is one with the same low 16 bits as 10.0.0.1
      {"169.254.0.1", true},
      {"2001:db8::1", true},
      {"2001:db8::2", true},          // the same /64: its second
      {"2001:db8::ffff:1", false},    // and a third
      {"2001:db8:0:1::1", true},      // another /64
      {"::ffff:10.0.0.2", true},      // 10.0.0.2 written as IPv6: its second
      {"10.0.0.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(connect(slots, v4(c.addr)) != nullptr, c.admitted) << c.addr;
  slots.close(conns.front()->ticket);
  EXPECT_TRUE(connect(slots, v4("10.0.0.1"))) << "a closed connection frees its place";
  EXPECT_FALSE(connect(slots, v4("10.0.0.1")));
  EXPECT_EQ(open->load(), 9);
}

// Every slot taken by groups of connections from one address each, in order; then one
// more connection comes.
TEST_F(SlotsTest, ANewcomerTakesThePlaceOfTheConnectionThatWaitedLongestFromTheHeaviestAddress) {
  struct Group {
    std::string addr;
    int count;
    bool waiting = true;  // for their request; else being served
  };
  struct Case {
    const char* name;
    std::vector<Group> groups;
    std::string newcomer;
    int displaced_group;  // whose oldest connection gives way; -1: the newcomer is refused
  };
  std::vector<Group> many_single;
  for (int k = 0; k < 40; ++k) many_single.push_back({"10.0.1." + std::to_string(k + 1), 1});
  std::vector<Group> singles_and_few;
  for (int k = 0; k < 24; ++k) singles_and_few.push_back({"10.0.1." + std::to_string(k + 1), 1});
  singles_and_few.push_back({"10.0.2.1", 16});
  const std::vector<Case> cases = {
      {"a till displaces the heaviest", {{"10.0.0.1", 16}, {"10.0.0.2", 24}}, "10.0.0.9", 1},
      {"the heaviest displaces its own", {{"10.0.0.1", 16}, {"10.0.0.2", 24}}, "10.0.0.2", 1},
      {"a lighter one displaces the heaviest", {{"10.0.0.1", 16}, {"10.0.0.2", 24}}, "10.0.0.1", 1},
      {"among many light ones, the oldest of all", many_single, "10.0.0.9", 0},
      {"one holding a till's few displaces only its own then", singles_and_few, "10.0.2.1", 24},
      {"while one holding none displaces the oldest", singles_and_few, "10.0.0.9", 0},
      {"only waiting ones give way", {{"10.0.0.1", 30, false}, {"10.0.0.2", 10}}, "10.0.0.9", 1},
      {"one whose own are all served is refused", {{"10.0.0.1", 30, false}, {"10.0.0.2", 10}}, "10.0.0.1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conns.clear();
    ConnectionSlots slots(40, 40, open);
    std::vector<std::vector<std::shared_ptr<FakeConn>>> groups;
    for (const auto& g : c.groups) {
      auto& members = groups.emplace_back();
      for (int k = 0; k < g.count; ++k) {
        auto conn = g.waiting ? connect(slots, v4(g.addr.c_str())) : connect_served(slots, v4(g.addr.c_str()));
        ASSERT_TRUE(conn);
        members.push_back(conn);
      }
    }
    auto newcomer = connect(slots, v4(c.newcomer.c_str()));
    int told = 0;
    for (const auto& conn : conns) told += conn->told;
    if (c.displaced_group < 0) {
      EXPECT_FALSE(newcomer);
      EXPECT_EQ(told, 0);
    } else {
      EXPECT_TRUE(newcomer);
      EXPECT_EQ(told, 1);
      auto& oldest = *groups[static_cast<size_t>(c.displaced_group)].front();
      EXPECT_EQ(oldest.told, 1);
      EXPECT_FALSE(slots.settled(oldest.ticket)) << "it closes even if its request came meanwhile";
    }
    EXPECT_EQ(open->load(), 40) << "never more counted in than the cap";
    for (const auto& conn : conns) slots.close(conn->ticket);
    EXPECT_EQ(slots.in_use(), 0);
    EXPECT_EQ(open->load(), 0);
  }
}

TEST_F(SlotsTest, SlotsPastTheCapAreTakenOnlyWhileAConnectionWaits) {
  ConnectionSlots slots(2, 2, open);
  auto a = connect_served(slots, v4("10.0.0.1"));
  auto b = connect(slots, v4("10.0.0.2"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(slots.may_take_slot()) << "b waits for its request: a newcomer may take its place";
  auto c = connect(slots, v4("10.0.0.3"));
  ASSERT_TRUE(c);
  EXPECT_EQ(b->told, 1);
  EXPECT_EQ(open->load(), 2);
  EXPECT_EQ(slots.in_use(), 3) << "the displaced one holds its descriptor until it closes";
  slots.close(b->ticket);
  EXPECT_EQ(slots.in_use(), 2);
  EXPECT_EQ(open->load(), 2);
  // Its request whole, a waiting connection gives way no more: the next waits in the
  // listen queue.
  EXPECT_TRUE(slots.settled(c->ticket));
  EXPECT_FALSE(slots.may_take_slot());
  EXPECT_FALSE(slots.take_slot());
  // A slot taken past the cap while one waited, whose request then came: the newcomer is
  // counted in past the cap rather than refused for a moment's race.
  auto d = connect(slots, v4("10.0.0.4"));
  EXPECT_FALSE(d) << "nobody waits";
  slots.close(c->ticket);
  auto e = connect(slots, v4("10.0.0.5"));
  ASSERT_TRUE(e);
  ASSERT_TRUE(slots.take_slot());
  EXPECT_TRUE(slots.settled(e->ticket));
  auto f = std::make_shared<FakeConn>();
  EXPECT_TRUE(slots.count_in(f->ticket, v4("10.0.0.6"), f));
  EXPECT_EQ(open->load(), 3);
  EXPECT_EQ(a->told + e->told, 0);
}

// A small body of the kept quarter that still arrives, as its connection holds it.
struct SlowBody : GivesWay {
  void give_way() override { ++told; }
  BodyBudget::Held held;
  BodyBudget::Arriving arriving;
  int told = 0;
};

class BodyGivingWayTest : public ::testing::Test {
 protected:
  // The open part full to within 28 bytes, then the kept quarter to within 23 bytes by
  // fifty addresses: 49 of the largest small bodies and one of 31,169 bytes.
  void fill(bool arriving) {
    ASSERT_TRUE(budget.try_take(PeerKey::v4(1), body_weight(LARGE), large[0]));
    ASSERT_TRUE(budget.try_take(PeerKey::v4(2), body_weight(LARGE), large[1]));
    ASSERT_TRUE(budget.try_take(PeerKey::v4(3), body_weight(910404), large[2]));
    for (uint32_t k = 0; k < 50; ++k) {
      auto& b = *slow.emplace_back(std::make_shared<SlowBody>());
      ASSERT_TRUE(budget.try_take(PeerKey::v4(1000 + k), body_weight(k < 49 ? SMALL_BODY : 31169), b.held)) << k;
      ASSERT_TRUE(b.held.reserved);
      if (arriving) budget.arriving(b.arriving, b.held, slow.back());
    }
    for (auto& l : large) budget.arriving(arriving_large, l, {});  // never kept ones
    BodyBudget::Held none;
    ASSERT_FALSE(budget.try_take(PeerKey::v4(5000), 41, none)) << "not a byte's weight left";
  }
  // A till's log-in, come whole unless told otherwise: true when taken at once.
  bool till_takes(BodyBudget::Held& held, BodyBudget::Clock::time_point& retry, bool whole = true) {
    return budget.take(&till, PeerKey::v4(0x7f000001), body_weight(60), whole, [&](BodyBudget::Held h) {
      held = h;
      ++till_woken;
    }, held, retry);
  }
  int told() const {
    int n = 0;
    for (const auto& b : slow) n += b->told;
    return n;
  }

  BodyBudget budget{BUDGET};
  BodyBudget::Held large[3];
  BodyBudget::Arriving arriving_large;
  std::vector<std::shared_ptr<SlowBody>> slow;
  int till = 0, till_woken = 0;
};

TEST_F(BodyGivingWayTest, ASlowSmallBodyPastItsGraceGivesWayToATillsBody) {
  fill(true);
  std::this_thread::sleep_for(SMALL_BODY_GRACE + 20ms);
  BodyBudget::Held login;
  BodyBudget::Clock::time_point retry;
  ASSERT_TRUE(till_takes(login, retry)) << "taken at once";
  EXPECT_TRUE(login.reserved);
  EXPECT_EQ(told(), 1);
  EXPECT_EQ(slow.front()->told, 1) << "the one that arrived longest";
  EXPECT_FALSE(budget.arrived(slow.front()->arriving));
  EXPECT_TRUE(budget.arrived(slow[1]->arriving)) << "the others keep their memory";
  // The one that gave way had its weight taken back then, once: room for one more of the
  // largest small bodies, and not a byte more.
  budget.give(login);
  budget.give(slow.front()->held, &slow.front()->arriving);
  BodyBudget::Held next, beyond;
  EXPECT_TRUE(budget.try_take(PeerKey::v4(6000), body_weight(SMALL_BODY), next));
  EXPECT_FALSE(budget.try_take(PeerKey::v4(6001), 41, beyond));
}

TEST_F(BodyGivingWayTest, BodiesWithinTheirGraceAreWaitedForThenGiveWay) {
  fill(true);
  BodyBudget::Held login;
  BodyBudget::Clock::time_point retry;
  auto before = BodyBudget::Clock::now();
  ASSERT_FALSE(till_takes(login, retry));
  EXPECT_EQ(told(), 0) << "all of them may still be a till's";
  EXPECT_GT(retry, before);
  EXPECT_LE(retry, before + SMALL_BODY_GRACE);
  budget.make_room();
  EXPECT_EQ(till_woken, 0);
  std::this_thread::sleep_until(retry + 5ms);
  budget.make_room();
  EXPECT_EQ(till_woken, 1);
  EXPECT_TRUE(login.reserved);
  EXPECT_EQ(told(), 1);
}

TEST_F(BodyGivingWayTest, OnlyABodyThatHasComeWholeMakesOthersGiveWay) {
  fill(true);
  std::this_thread::sleep_for(SMALL_BODY_GRACE + 20ms);
  BodyBudget::Held login;
  BodyBudget::Clock::time_point retry;
  ASSERT_FALSE(till_takes(login, retry, false)) << "announced, then sent slowly itself";
  EXPECT_EQ(told(), 0);
  EXPECT_NE(retry, BodyBudget::Clock::time_point::max()) << "one may give way once it has come";
  budget.make_room();
  EXPECT_EQ(told(), 0);
  budget.make_room(&till);  // its bytes have come
  EXPECT_EQ(till_woken, 1);
  EXPECT_EQ(told(), 1);
}

TEST_F(BodyGivingWayTest, BodiesThatHaveArrivedOrNeverWaitedNeverGiveWay) {
  fill(false);  // whole at once: parsed or waiting for an API thread
  budget.arriving(slow[7]->arriving, slow[7]->held, slow[7]);
  ASSERT_TRUE(budget.arrived(slow[7]->arriving));
  std::this_thread::sleep_for(SMALL_BODY_GRACE + 20ms);
  BodyBudget::Held login;
  BodyBudget::Clock::time_point retry;
  ASSERT_FALSE(till_takes(login, retry));
  EXPECT_EQ(retry, BodyBudget::Clock::time_point::max()) << "only a body that ends makes room";
  budget.make_room();
  EXPECT_EQ(told(), 0);
  EXPECT_EQ(till_woken, 0);
  budget.give(slow[3]->held, &slow[3]->arriving);
  EXPECT_EQ(till_woken, 1) << "let in as one is done";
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
