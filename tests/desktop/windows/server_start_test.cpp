// The window's server on Windows (under Wine, on the till's port 8790): a start while
// another socket holds the port exclusively, as the last copy's listener does, waits for
// it and then serves; the PC is kept awake while the server runs and let sleep again at
// the close; the session's end closes without a question.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "desktop/app.h"
#include "platform/closing_lock.h"
#include "tests/seed/seed.h"
#include "tests/server/server_fixture.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 0.0.0.0:8790 bound with SO_EXCLUSIVEADDRUSE, listening unless told not to (as a copy
// that has bound and not yet listened), until the object goes.
class ExclusiveHolder {
 public:
  explicit ExclusiveHolder(bool listens = true) {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL on = TRUE;
    setsockopt(s_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8790);
    held_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listens || listen(s_, 8) == 0);
  }
  ~ExclusiveHolder() {
    closesocket(s_);
    WSACleanup();
  }
  bool held() const { return held_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  bool held_ = false;
};

// Runs the event loop until `done` holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// This thread's execution state, set again to the same.
EXECUTION_STATE state_now(EXECUTION_STATE expected) { return SetThreadExecutionState(expected); }
const EXECUTION_STATE AWAKE = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

bool ping_ok() {
  try {
    return get(8790, "/ping").status == 200;
  } catch (const std::exception&) {
    return false;  // refused: nothing listens
  }
}

class WindowsServerStart : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // A box would wait for an answer nobody gives: every box is closed and counted.
    box_closer.setInterval(5);
    QObject::connect(&box_closer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++boxes;
        box->reject();
      }
    });
    box_closer.start();
    seed::seed_shop(store(), {});
    seed::add_sale(store(), {.id = "sale000000000001", .at = "2025-03-10 08:00:00", .total = 4.5});
    store_.reset();  // the window opens the database itself
  }
  void TearDown() override {
    app.reset();
    SandboxTest::TearDown();
  }
  fs::path backup() const { return dir_->path() / "data" / "backups" / "tovra_20250310.db"; }
  std::string mark() const { return (dir_->path() / "data" / "tovra.closing").string(); }
  QString chip() const { return app->findChild<QLabel*>("chip")->text(); }
  QTimer box_closer;
  int boxes = 0;
  std::unique_ptr<desktop::App> app;
};

TEST_F(WindowsServerStart, AnExclusivelyHeldPortIsWaitedForThenServedAndThePcKeptAwake) {
  auto holder = std::make_unique<ExclusiveHolder>();
  ASSERT_TRUE(holder->held());
  state_now(ES_CONTINUOUS);
  app = std::make_unique<desktop::App>();
  EXPECT_TRUE(app->waiting_for_port());
  EXPECT_FALSE(app->server);
  EXPECT_EQ(chip(), "● Port 8790 gözlənilir");
  EXPECT_EQ(state_now(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << "no server, no request";

  wait_until([] { return false; }, 2500ms);
  EXPECT_FALSE(app->server) << "still held";
  holder.reset();
  ASSERT_TRUE(wait_until([&] { return app->server != nullptr; }, 5s)) << "bound once the port is let go";
  EXPECT_TRUE(app->server->running());
  EXPECT_EQ(chip(), "● İşləyir");
  EXPECT_TRUE(ping_ok());
  EXPECT_EQ(state_now(AWAKE), AWAKE) << "kept awake while serving";
  EXPECT_EQ(boxes, 0);
}

// Bound exclusively with nobody listening, the bind is refused as not allowed, as for a
// port Windows keeps for itself: it is waited for all the same, and only a wait that
// runs out ends in the box.
TEST_F(WindowsServerStart, APortHeldWithoutAListenerIsWaitedForThenServed) {
  auto holder = std::make_unique<ExclusiveHolder>(false);
  ASSERT_TRUE(holder->held());
  app = std::make_unique<desktop::App>(false, StoreDeps{}, desktop::PortWait{100ms, 20s});
  wait_until([] { return false; }, 1500ms);
  EXPECT_TRUE(app->waiting_for_port());
  EXPECT_FALSE(app->server);
  EXPECT_EQ(boxes, 0) << "no box while the wait lasts";
  holder.reset();
  ASSERT_TRUE(wait_until([&] { return app->server != nullptr; }, 5s)) << "bound once the port is let go";
  EXPECT_TRUE(ping_ok());
  EXPECT_EQ(boxes, 0);
}

TEST_F(WindowsServerStart, APortHeldWithoutAListenerPastTheWaitEndsInTheBox) {
  ExclusiveHolder holder(false);
  ASSERT_TRUE(holder.held());
  app = std::make_unique<desktop::App>(false, StoreDeps{}, desktop::PortWait{100ms, 800ms});
  ASSERT_TRUE(wait_until([&] { return boxes == 1; }, 10s)) << "the box once the wait ran out";
  EXPECT_FALSE(app->waiting_for_port());
  EXPECT_FALSE(app->server);
}

TEST_F(WindowsServerStart, TheSessionsEndStopsTheServerMakesTheBackupAndLetsThePcSleep) {
  app = std::make_unique<desktop::App>();
  ASSERT_TRUE(app->server && app->server->running());
  ASSERT_TRUE(wait_until([&] { return app->jobs->cycles() >= 1; }, 10s));
  fs::remove(backup());
  app->show();
  app->end_session();
  EXPECT_EQ(boxes, 0) << "nothing asked";
  EXPECT_FALSE(app->isVisible());
  EXPECT_FALSE(app->server->running());
  EXPECT_FALSE(app->jobs);
  EXPECT_FALSE(ping_ok());
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_EQ(state_now(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << "the PC may sleep again";
  EXPECT_FALSE(platform::wait_closed(mark(), 0ms));
  app.reset();
  EXPECT_TRUE(platform::wait_closed(mark(), 0ms)) << "given back with the closed database";
}

}  // namespace
}  // namespace tovra::testing
