// Closing and destroying the window while calls to the hosted edition hang: nothing waits
// for the network, every call is ended on its own thread and that thread joined, and
// nothing writes the database after the closing backup. The hosted edition here is a
// transport whose every call stays silent until the test lets it go or the call's stop
// flag is set (looked at every 10 ms, as curl looks at least once a second).
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

#include "cloud/site_transport.h"
#include "desktop/setup_screen.h"
#include "desktop/site_gate.h"
#include "platform/closing_lock.h"
#include "tests/desktop/status_fixture.h"
#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using desktop::App;
using desktop::SiteGate;
using namespace std::chrono_literals;

// A hosted edition that never answers: each call waits until `release` or its stop flag,
// then fails as a network error. A call still waiting after a minute gives up and says
// so (`gave_up`), so a window that wrongly waits for it makes the test fail instead of
// hang.
class SilentSite : public cloud::SiteTransport {
 public:
  cloud::SiteResponse post(const cloud::SiteRequest& req) override {
    std::unique_lock lk(m_);
    ++waiting_;
    bodies_.push_back(req.body);
    cv_.notify_all();
    auto stopped = [&] { return req.stop && req.stop->load(); };
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!released_ && !stopped() && std::chrono::steady_clock::now() < end) cv_.wait_for(lk, 10ms);
    if (stopped()) ++stopped_;
    else if (!released_) gave_up_ = true;
    --waiting_;
    cv_.notify_all();
    throw cloud::NetworkError(stopped() ? cloud::STOPPED : "silent");
  }
  // Calls ended by their stop flag.
  int stopped() {
    std::lock_guard g(m_);
    return stopped_;
  }
  void release() {
    std::lock_guard g(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits until `n` calls wait at once.
  bool wait_for_waiting(int n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 20s, [&] { return waiting_ >= n; });
  }
  int waiting() {
    std::lock_guard g(m_);
    return waiting_;
  }
  bool gave_up() {
    std::lock_guard g(m_);
    return gave_up_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int stopped_ = 0;
  bool released_ = false, gave_up_ = false;
  std::vector<std::string> bodies_;
};

class CloseTest : public StatusTest {
 protected:
  void TearDown() override {
    silent->release();
    StatusTest::TearDown();
    EXPECT_EQ(silent->waiting(), 0) << "no call outlives the window";
  }
  StoreDeps silent_deps() {
    StoreDeps d = with_spooler();
    d.site = silent;
    return d;
  }
  std::int64_t unsent(Store& st) { return st.one("SELECT COUNT(*) FROM sales WHERE pushed = 0").get<std::int64_t>(); }
  fs::path backups() const { return dir_->path() / "data" / "backups"; }

  std::shared_ptr<SilentSite> silent = std::make_shared<SilentSite>();
};

TEST_F(CloseTest, WindowDestroyedWhileAnUploadWaitsLeavesNothingOnTheStore) {
  App& a = status_screen(true, silent_deps());
  a.store.set_meta("site_token", "cloud-token-1");
  add_sale("sale000000000001", "2025-03-10 08:00:00", 4.5);
  BoxAnswerer boxes(QMessageBox::Ok);
  part<QPushButton>("push_button")->click();
  ASSERT_TRUE(silent->wait_for_waiting(1));

  app.reset();  // the window goes while the hosted edition keeps silent
  EXPECT_EQ(silent->waiting(), 0) << "the call was ended and its thread joined";
  EXPECT_EQ(silent->stopped(), 1);

  // The database was closed with the window: the upload ended as a failed one.
  Store& st = store();
  EXPECT_EQ(unsent(st), 1);
  EXPECT_NE(st.meta("push_err").find(SiteGate::CLOSING), std::string::npos) << st.meta("push_err");
  EXPECT_FALSE(silent->gave_up());
}

TEST_F(CloseTest, WindowDestroyedWhileALinkAttemptWaits) {
  App& a = open(silent_deps());
  named<QLineEdit>(&a, "link_phone")->setText("050 123 45 67");
  named<QLineEdit>(&a, "link_password")->setText("sirr-123");
  named<QPushButton>(&a, "link_button")->click();
  ASSERT_TRUE(silent->wait_for_waiting(1));
  app.reset();
  EXPECT_EQ(silent->waiting(), 0);
  EXPECT_EQ(silent->stopped(), 1);
  EXPECT_FALSE(store().configured());
}

// The real close on the till's port: "Bəli" while the background cycle's push waits.
class Port8790Close : public CloseTest {};

TEST_F(Port8790Close, YesEndsTheJobsAndMakesTheBackupWithoutWaitingForThePush) {
  seed::seed_shop(store(), {});
  store().set_meta("site_token", "cloud-token-1");
  seed::add_sale(store(), {.id = "sale000000000001", .at = "2025-03-10 08:00:00", .total = 4.5});
  store_.reset();
  App& a = open(silent_deps());
  ASSERT_TRUE(a.server && a.jobs);
  ASSERT_TRUE(silent->wait_for_waiting(1)) << "the first cycle pushes at once";
  a.show();

  BoxAnswerer boxes(QMessageBox::Yes);
  EXPECT_TRUE(a.close());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"Bəli", "Xeyr"}));
  EXPECT_EQ(silent->waiting(), 0) << "the close ended the push instead of waiting for it";
  EXPECT_EQ(silent->stopped(), 1);
  EXPECT_FALSE(a.jobs) << "the jobs thread has ended";
  EXPECT_FALSE(a.server->running());
  EXPECT_FALSE(ping_ok());
  ASSERT_TRUE(fs::exists(backups() / "tovra_20250310.db")) << "the closing backup";
  const std::string last_backup = a.store.meta("last_backup");
  const std::string push_err = a.store.meta("push_err");
  const std::string mark = (dir_->path() / "data" / "tovra.closing").string();
  EXPECT_FALSE(platform::wait_closed(mark, 0ms)) << "a new start waits while the database is open";
  app.reset();
  EXPECT_TRUE(platform::wait_closed(mark, 0ms)) << "given back with the closed database";

  // Nothing of the first run writes after the close: the database stays as closed.
  Store& st = store();
  EXPECT_EQ(st.meta("last_backup"), last_backup);
  EXPECT_EQ(st.meta("push_err"), push_err);
  EXPECT_EQ(unsent(st), 1);
  EXPECT_FALSE(silent->gave_up());
}

TEST_F(Port8790Close, AnUploadPressedWhileTheCyclePushesDoesNotHoldTheCloseEither) {
  seed::seed_shop(store(), {});
  store().set_meta("site_token", "cloud-token-1");
  store_.reset();
  App& a = open(silent_deps());
  ASSERT_TRUE(silent->wait_for_waiting(1));
  BoxAnswerer boxes(QMessageBox::Yes);
  named<QPushButton>(&a, "push_button")->click();  // finds the push running: 0 at once
  ASSERT_TRUE(wait_until([&] { return boxes.boxes.size() == 1; }));
  EXPECT_TRUE(boxes.boxes[0].text.startsWith("✓ Göndərildi (0 satış)")) << boxes.boxes[0].text.toStdString();
  a.show();
  EXPECT_TRUE(a.close());
  EXPECT_EQ(silent->waiting(), 0);
  EXPECT_FALSE(a.jobs);
}

// The end of the system session (sign-out, shut-down): the toolkit's commitDataRequest
// (the system's question whether the session may end) is only noted; its aboutToQuit
// (the end itself) reaches App::end_session, which closes as "Bəli" does, without asking.
class Port8790SessionEnd : public CloseTest {
 protected:
  App& serving() {
    seed::seed_shop(store(), {});
    seed::add_sale(store(), {.id = "sale000000000001", .at = "2025-03-10 08:00:00", .total = 4.5});
    store_.reset();
    App& a = open(silent_deps());
    a.show();
    EXPECT_TRUE(a.server && a.server->running());
    EXPECT_TRUE(wait_until([&] { return a.jobs->cycles() >= 1; }));
    fs::remove_all(backups());  // the first cycle's backup
    return a;
  }
  std::string mark() const { return (dir_->path() / "data" / "tovra.closing").string(); }
  // What every way the session ends must leave: the server and the jobs stopped, the
  // window closed, the closing backup written, the mark held until the Store goes.
  void expect_closed_down(App& a) {
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(a.server->running());
    EXPECT_FALSE(ping_ok());
    EXPECT_FALSE(a.jobs);
    EXPECT_TRUE(fs::exists(backups() / "tovra_20250310.db")) << "the closing backup";
    EXPECT_FALSE(platform::wait_closed(mark(), 0ms));
    app.reset();
    EXPECT_TRUE(platform::wait_closed(mark(), 0ms));
  }
};

TEST_F(Port8790SessionEnd, TheSessionsEndClosesWithoutAQuestion) {
  App& a = serving();
  BoxAnswerer boxes(QMessageBox::No);  // an answer that would keep the window
  a.end_session();
  EXPECT_TRUE(boxes.boxes.empty()) << "nobody is there to answer";
  EXPECT_TRUE(a.close()) << "a later close asks nothing either";
  EXPECT_TRUE(boxes.boxes.empty());
  expect_closed_down(a);
}

TEST_F(Port8790SessionEnd, TheQuestionWhetherTheSessionMayEndClosesNothing) {
  App& a = serving();
  BoxAnswerer boxes(QMessageBox::No);
  a.session_may_end();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(a.isVisible());
  EXPECT_TRUE(a.server->running());
  EXPECT_TRUE(ping_ok()) << "the till serves until the session really ends";
  EXPECT_TRUE(a.jobs);
  EXPECT_FALSE(fs::exists(backups())) << "no closing backup inside the question";
  EXPECT_TRUE(platform::wait_closed(mark(), 0ms)) << "no closing mark yet";
}

TEST_F(Port8790SessionEnd, ACancelledEndLeavesTheTillServingAndTheCloseAsksAgain) {
  App& a = serving();
  a.session_may_end();
  a.session_end_cancelled();
  EXPECT_TRUE(ping_ok());
  BoxAnswerer boxes(QMessageBox::No);
  EXPECT_FALSE(a.close()) << "\"Xeyr\" keeps the program";
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(a.server->running());
  EXPECT_TRUE(ping_ok());
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Port8790SessionEnd, AWindowClosedOnceTheSessionMayEndClosesWithoutAQuestion) {
  App& a = serving();
  a.session_may_end();
  BoxAnswerer boxes(QMessageBox::No);
  // Qt's quit on the session's end closes the windows before aboutToQuit.
  EXPECT_TRUE(a.close());
  EXPECT_TRUE(boxes.boxes.empty());
  expect_closed_down(a);
}

TEST_F(Port8790SessionEnd, AboutToQuitIsTheLastResort) {
  App& a = serving();
  BoxAnswerer boxes(QMessageBox::No);
  // As Qt's Windows platform emits it on WM_ENDSESSION, before its quit closes the windows.
  ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
  EXPECT_TRUE(boxes.boxes.empty());
  expect_closed_down(a);
}

TEST_F(Port8790SessionEnd, TheSessionEndingWhileTheCloseAsksClosesWithoutTheAnswer) {
  App& a = serving();
  // The question is open when the session ends; the toolkit then closes the box itself.
  int asked = 0;
  QTimer t;
  t.setInterval(5);
  QObject::connect(&t, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    ++asked;
    a.end_session();
    box->reject();
  });
  t.start();
  EXPECT_TRUE(a.close());
  t.stop();
  EXPECT_EQ(asked, 1);
  expect_closed_down(a);
}

}  // namespace
}  // namespace tovra::testing
