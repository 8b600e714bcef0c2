// "print" and "printers" through the dispatcher: the session check, the replies, and
// how jobs share the locks with each other and with the rest of the API.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/json_text.h"
#include "tests/printing/fake_spooler.h"
#include "tests/printing/print_shop.h"
#include "tests/support/fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A gate that a spooler call waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  bool someone_waits(std::chrono::milliseconds within) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, within, [&] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

class PrintApiTest : public PrintShopTest {
 protected:
  StoreDeps store_deps() override { return with_spooler(fake); }
  void SetUp() override {
    PrintShopTest::SetUp();
    fake = std::make_shared<FakeSpooler>();
    make_shop();
    session = device(login());
  }

  // Starts a job for "Kassa" from 10.0.0.1 that stops in the spooler's write until
  // `gate` opens.
  std::future<std::pair<int, Json>> job_held_in_write(Gate& gate) {
    fake->on_call = [&gate](const std::string& step) {
      if (step == "write") gate.wait();
    };
    return std::async(std::launch::async, [this] {
      return store().api({{"a", "print"}, {"data", "QQ=="}, {"printer", "Kassa"}}, session, "10.0.0.1");
    });
  }

  std::pair<int, std::string> call_text(const Json& req, const Headers& h) {
    auto [code, reply] = store().api(req, h, "192.168.1.30");
    return {code, json_text(reply)};
  }

  std::shared_ptr<FakeSpooler> fake;
  Headers session;
};

TEST_F(PrintApiTest, BothActionsNeedALiveSession) {
  const std::string missing = R"({"ok": false, "error": "Giriş lazımdır", "relogin": true})";
  const std::string ended = R"({"ok": false, "error": "Giriş müddəti bitib — yenidən daxil olun", "relogin": true})";
  const std::string token = session["x-token"];
  struct Case {
    const char* name;
    Headers h;
    const std::string& reply;
  };
  const Case cases[] = {
      {"no token", {}, missing},
      {"47 characters", {{"x-token", token.substr(1)}}, missing},
      {"49 characters", {{"x-token", token + "0"}}, missing},
      {"unknown token", {{"x-token", std::string(48, 'a')}}, ended},
  };
  for (const auto& c : cases) {
    for (const char* action : {"print", "printers"}) {
      EXPECT_EQ(call_text({{"a", action}, {"data", "QQ=="}}, c.h), std::make_pair(401, c.reply)) << c.name << " " << action;
    }
  }
  EXPECT_TRUE(fake->steps().empty());
  // Every request is stamped, refused ones included.
  std::lock_guard g(store().lock());
  EXPECT_EQ(StoreInternals::last_req(store()).count("192.168.1.30"), 1u);
}

TEST_F(PrintApiTest, AnExpiredOrLoggedOutSessionCannotPrint) {
  advance(86400.0 * 180);  // the session's last second has passed
  EXPECT_EQ(call_text({{"a", "printers"}}, session).first, 401);
  set_time("2025-03-10 09:03:07");
  EXPECT_EQ(call_text({{"a", "printers"}}, session).first, 200);
  EXPECT_EQ(call_text({{"a", "logout"}}, session).first, 200);
  EXPECT_EQ(call_text({{"a", "print"}, {"data", "QQ=="}}, session).first, 401);
  EXPECT_EQ(fake->steps(), (std::vector<std::string>{"reach", "enum", "default", "drop"}));
}

TEST_F(PrintApiTest, ALiveSessionListsAndPrintsWithoutStaffHeaders) {
  store().set_meta("printer", "Mətbəx");
  EXPECT_EQ(call_text({{"a", "printers"}}, session),
            std::make_pair(200, std::string(R"({"ok": true, "printers": ["Kassa", "Mətbəx"], "default": "Kassa", "chosen": "Mətbəx"})")));
  EXPECT_EQ(call_text({{"a", "print"}, {"data", base64_encode("\x1b@Salam\n\x1dV\x00"s)}}, session),
            std::make_pair(200, std::string(R"({"ok": true, "printer": "Mətbəx"})")));
  ASSERT_EQ(fake->written().size(), 1u);
  EXPECT_EQ(fake->written()[0], "\x1b@Salam\n\x1dV\x00"s);
}

TEST_F(PrintApiTest, PrintRefusalsBecomeErrorReplies) {
  EXPECT_EQ(call_text({{"a", "print"}, {"data", "QQ"}}, session),
            std::make_pair(400, std::string(R"({"ok": false, "error": "Çek məlumatı səhvdir"})")));
  fake->failing = {"write"};
  EXPECT_EQ(call_text({{"a", "print"}, {"data", "QQ=="}, {"printer", "Kassa"}}, session),
            std::make_pair(400, std::string(R"({"ok": false, "error": "\"Kassa\" printerinə yazılmadı: write failed"})")));
  fake->unreachable = true;
  EXPECT_EQ(call_text({{"a", "print"}, {"data", "QQ=="}}, session),
            std::make_pair(400, std::string(R"({"ok": false, "error": "Printer modulu (fake) yoxdur"})")));
  // No attempt rows: a print refusal is not a failed login.
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM attempts"), 0);
}

// Jobs sent at the same moment reach the spooler one after the other: every call of one
// job, from reaching the spooler to dropping the connection, comes before the next job's.
TEST_F(PrintApiTest, ConcurrentJobsNeverInterleave) {
  fake->on_call = [](const std::string& step) {
    if (step == "write" || step == "start_doc") std::this_thread::sleep_for(2ms);
  };
  const int jobs = 6;
  std::vector<std::future<std::pair<int, Json>>> replies;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int k = 0; k < jobs; ++k) {
    replies.push_back(std::async(std::launch::async, [&, k] {
      start.wait();
      Json req = {{"a", "print"}, {"data", base64_encode("job " + std::to_string(k))}, {"printer", "Kassa"}};
      return store().api(req, session, "192.168.1.4" + std::to_string(k));
    }));
  }
  go.set_value();
  for (auto& r : replies) EXPECT_EQ(r.get().first, 200);

  auto calls = fake->calls();
  ASSERT_EQ(calls.size(), 9u * jobs);
  for (size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].conn, calls[k - k % 9].conn) << "job calls interleaved at " << k;
  }
  auto written = fake->written();
  std::sort(written.begin(), written.end());
  for (int k = 0; k < jobs; ++k) EXPECT_EQ(written[k], "job " + std::to_string(k));
}

// A printer that hangs holds up only other print jobs: the rest of the API, the printer
// list and a job waiting for the print lock never hold the Store lock meanwhile.
TEST_F(PrintApiTest, ASlowSpoolerDoesNotHoldTheStoreLock) {
  Gate gate;
  auto first = job_held_in_write(gate);
  ASSERT_TRUE(gate.someone_waits(5s));

  auto second = std::async(std::launch::async, [&] {
    return store().api({{"a", "print"}, {"data", "QUI="}, {"printer", "Mətbəx"}}, session, "10.0.0.2");
  });
  std::this_thread::sleep_for(50ms);  // let the second job reach the print lock

  // Another device's action completes while both jobs are in progress.
  auto boot = std::async(std::launch::async, [&] { return store().api({{"a", "boot"}}, session, "10.0.0.3"); });
  auto listing = std::async(std::launch::async, [&] { return store().api({{"a", "printers"}}, session, "10.0.0.4"); });
  bool boot_done = boot.wait_for(5s) == std::future_status::ready;
  bool listing_done = listing.wait_for(5s) == std::future_status::ready;
  auto steps_meanwhile = fake->calls();
  gate.open();

  ASSERT_TRUE(boot_done) << "boot waited for the printer";
  EXPECT_TRUE(listing_done) << "the printer list waited for the printer";
  EXPECT_EQ(boot.get().second["ok"], true);
  EXPECT_EQ(first.get().first, 200);
  EXPECT_EQ(second.get().first, 200);
  // The second job had not reached the spooler while the first one was writing.
  for (auto& c : steps_meanwhile) EXPECT_NE(c.what, "open Mətbəx");
  EXPECT_EQ(fake->written(), (std::vector<std::string>{"A", "AB"}));
}

// The stored choice is read before the print lock is taken, never while holding it: a
// job that waits behind another uses the choice as it stood when the job came in.
TEST_F(PrintApiTest, TheChoiceIsReadBeforeWaitingForThePrintLock) {
  Gate gate;
  auto first = job_held_in_write(gate);
  ASSERT_TRUE(gate.someone_waits(5s));
  store().set_meta("printer", "Mətbəx");
  auto second = std::async(std::launch::async, [&] {
    return store().api({{"a", "print"}, {"data", "QUI="}}, session, "10.0.0.2");
  });
  std::this_thread::sleep_for(100ms);  // the second job now waits for the print lock
  store().set_meta("printer", "Zal");
  gate.open();
  EXPECT_EQ(json_text(first.get().second), R"({"ok": true, "printer": "Kassa"})");
  EXPECT_EQ(json_text(second.get().second), R"({"ok": true, "printer": "Mətbəx"})");
}

}  // namespace
}  // namespace tovra::testing
