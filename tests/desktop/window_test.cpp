// The main window in its states: set-up, serving, port taken, hidden start, close.
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/program.h"
#include "desktop/setup_screen.h"
#include "desktop/status_screen.h"
#include "desktop/style.h"
#include "tests/desktop/window_support.h"
#include "tests/server/server_fixture.h"
#include "tests/support/fake_site.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using desktop::App;
using namespace std::chrono_literals;

class WindowTest : public SandboxTest {
 protected:
  void configure() {
    seed::seed_shop(store(), {});
    store_.reset();  // the window opens the database itself
  }
  fs::path data() const { return dir_->path() / "data"; }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "backups", ec)) out.push_back(e.path());
    return out;
  }
  static std::vector<QWidget*> body_widgets(const App& app) {
    auto l = app.body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return {l.begin(), l.end()};
  }
};

TEST_F(WindowTest, FirstStartShowsSetUpWithoutServerOrJobsAndClosesWithABackup) {
  BoxAnswerer boxes(QMessageBox::Yes);
  App app;
  EXPECT_EQ(app.windowTitle(), "Velmora Tovra 1.5.0");
  EXPECT_EQ(app.size(), QSize(880, 620));
  EXPECT_EQ(app.minimumSize(), QSize(760, 560));
  EXPECT_EQ(app.palette().color(QPalette::Window), QColor(desktop::BG));
  EXPECT_FALSE(app.server);
  EXPECT_FALSE(app.jobs);
  EXPECT_FALSE(ping_ok());
  EXPECT_TRUE(app.setup_screen()) << "the set-up screen";
  EXPECT_FALSE(app.status_screen());

  app.show();
  EXPECT_TRUE(app.close());
  EXPECT_TRUE(boxes.boxes.empty()) << "nothing to confirm without a server";
  EXPECT_FALSE(app.isVisible());
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(backups().front().filename(), "tovra_20250310.db");
}

TEST_F(WindowTest, BodyFrameFillsTheWindowWithItsMargins) {
  App app;
  app.show();
  pump(50ms);
  QWidget* outer = app.centralWidget();
  ASSERT_TRUE(outer && outer->layout());
  EXPECT_EQ(outer->layout()->contentsMargins(), QMargins(22, 18, 22, 18));
  EXPECT_EQ(app.body->parentWidget(), outer);
  EXPECT_EQ(app.body->geometry(), outer->rect().marginsRemoved(QMargins(22, 18, 22, 18)));
  EXPECT_FALSE(app.body->autoFillBackground());
  app.resize(1000, 700);
  pump(50ms);
  EXPECT_EQ(app.body->geometry(), outer->rect().marginsRemoved(QMargins(22, 18, 22, 18)));
}

TEST_F(WindowTest, ConfiguredShopServesOnThePortWithOneJobsThread) {
  configure();
  App app;
  ASSERT_TRUE(app.server);
  EXPECT_TRUE(app.server->running());
  EXPECT_EQ(app.server->port, 8790);
  EXPECT_TRUE(ping_ok());
  ASSERT_TRUE(app.jobs);
  EXPECT_TRUE(wait_until([&] { return app.jobs->cycles() >= 1; })) << "the first cycle comes at once";

  const Server* server = app.server.get();
  const desktop::Jobs* jobs = app.jobs.get();
  BoxAnswerer boxes(QMessageBox::Ok);
  EXPECT_TRUE(app.start_server());
  EXPECT_EQ(app.server.get(), server);
  EXPECT_EQ(app.jobs.get(), jobs);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(ping_ok());
}

TEST_F(WindowTest, FirstJobsCycleMakesTheDaysBackup) {
  configure();
  App app;
  ASSERT_TRUE(wait_until([&] { return app.jobs->cycles() >= 1; }));
  EXPECT_EQ(app.store.meta("last_backup"), "2025-03-10 09:03:07");
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(WindowTest, JobsPushToTheHostedEditionAtOnceWithTheVersion) {
  FakeSite site;
  seed::seed_shop(store(), {});
  store().set_meta("site_token", "shop-token");
  store_.reset();
  App app(false, site.deps());
  ASSERT_TRUE(site.wait_for(1, 10s, "pc_push")) << "the first push comes without a pause";
  auto push = site.calls("pc_push").front();
  EXPECT_EQ(push.json["ver"], "1.5.0");
  EXPECT_EQ(push.header("X-Token"), "shop-token");
}

TEST_F(WindowTest, ClosingWhileServingAsksAndAnyAnswerButYesMinimises) {
  configure();
  App app;
  app.show();
  {
    BoxAnswerer boxes(QMessageBox::No);
    EXPECT_FALSE(app.close());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Velmora Tovra");
    EXPECT_EQ(boxes.boxes[0].parent, &app);
    EXPECT_EQ(boxes.boxes[0].text,
              "Proqram bağlansa telefon və planşetlər satış edə bilməyəcək.\n\n"
              "Bağlansın? (\"Xeyr\" — pəncərə kiçildilir)");
    EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"Bəli", "Xeyr"})) << "the answers the text names";
  }
  EXPECT_TRUE(app.isMinimized());
  EXPECT_TRUE(app.isVisible());
  EXPECT_TRUE(ping_ok()) << "the server goes on";
  {
    BoxAnswerer boxes(QMessageBox::NoButton);  // the box closed without an answer
    EXPECT_FALSE(app.close());
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  EXPECT_TRUE(ping_ok());
}

TEST_F(WindowTest, ClosingWithYesStopsTheServerAndMakesABackup) {
  configure();
  App app;
  app.show();
  ASSERT_TRUE(wait_until([&] { return app.jobs->cycles() >= 1; }));
  fs::remove_all(data() / "backups");  // the first cycle's backup
  BoxAnswerer boxes(QMessageBox::Yes);
  EXPECT_TRUE(app.close());
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_FALSE(app.isVisible());
  ASSERT_TRUE(app.server) << "kept, stopped";
  EXPECT_FALSE(app.server->running());
  EXPECT_FALSE(ping_ok());
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(WindowTest, ClosingWhenTheBackupFailsClosesAllTheSame) {
  App app;
  app.show();
  // A file where the backup folder belongs makes every backup fail.
  std::ofstream(data() / "backups") << "x";
  EXPECT_TRUE(app.close());
  EXPECT_FALSE(app.isVisible());
}

// Holds 0.0.0.0:8790 the way another program would.
struct PortHolder {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address_v4("0.0.0.0"), 8790}};
};

TEST_F(WindowTest, TakenPortShowsTheErrorBoxAndRunsNoJobs) {
  configure();
  PortHolder holder;
  BoxAnswerer boxes(QMessageBox::Ok);
  App app(false, {}, {.every = 20ms, .limit = 200ms});
  // First the start waits for the port, the chip saying so.
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(app.waiting_for_port());
  ASSERT_TRUE(app.status_screen()) << "the status screen follows at once";
  EXPECT_EQ(named<QLabel>(&app, "chip")->text(), "● Port 8790 gözlənilir");
  ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }, 5s)) << "the box once the wait is over";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Velmora Tovra");
  EXPECT_EQ(boxes.boxes[0].parent, &app);
  EXPECT_EQ(boxes.boxes[0].text, "Server açılmadı (port 8790 məşğuldur?):\nAddress already in use");
  EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"OK"}));
  EXPECT_FALSE(app.waiting_for_port());
  EXPECT_FALSE(app.server);
  EXPECT_FALSE(app.jobs);
  EXPECT_EQ(named<QLabel>(&app, "chip")->text(), "● Dayanıb");
  pump(50ms);
  EXPECT_EQ(boxes.boxes.size(), 1u) << "no bind after the wait";
  EXPECT_EQ(app.store.meta("last_backup"), "") << "no background backup in this run";

  app.show();
  EXPECT_TRUE(app.close());
  EXPECT_EQ(boxes.boxes.size(), 1u) << "closing asks nothing";
}

// The last copy's port, still held when this one starts, lets go a few seconds later: the
// start binds it on its next try, once a second, and asks nothing.
TEST_F(WindowTest, APortLetGoWhileTheStartWaitsIsServedWithoutABox) {
  configure();
  auto holder = std::make_unique<PortHolder>();
  BoxAnswerer boxes(QMessageBox::Ok);
  const auto start = std::chrono::steady_clock::now();
  App app;
  EXPECT_TRUE(app.waiting_for_port());
  EXPECT_FALSE(app.server);
  EXPECT_FALSE(app.jobs);
  EXPECT_EQ(named<QLabel>(&app, "chip")->text(), "● Port 8790 gözlənilir");
  pump(2500ms);
  EXPECT_FALSE(app.server) << "still held";
  holder.reset();
  const auto let_go = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return app.server != nullptr; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - let_go, 1500ms) << "tried once a second";
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_FALSE(app.waiting_for_port());
  EXPECT_TRUE(app.server->running());
  EXPECT_TRUE(ping_ok());
  ASSERT_TRUE(app.jobs) << "the background jobs start with the server";
  EXPECT_TRUE(wait_until([&] { return app.jobs->cycles() >= 1; }));
  EXPECT_EQ(named<QLabel>(&app, "chip")->text(), "● İşləyir") << "rewritten at once";
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WindowTest, ClosingWhileTheStartWaitsForThePortEndsTheWait) {
  configure();
  auto holder = std::make_unique<PortHolder>();
  BoxAnswerer boxes(QMessageBox::Ok);
  App app(false, {}, {.every = 20ms, .limit = 10s});
  app.show();
  ASSERT_TRUE(app.waiting_for_port());
  EXPECT_TRUE(app.close());
  EXPECT_FALSE(app.waiting_for_port());
  holder.reset();
  pump(100ms);
  EXPECT_FALSE(app.server) << "no bind after the close";
  EXPECT_FALSE(ping_ok());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WindowTest, HiddenStartOfAConfiguredShopMinimisesAfter200ms) {
  configure();
  App app(true);
  app.show();
  EXPECT_FALSE(app.isMinimized());
  EXPECT_TRUE(wait_until([&] { return app.isMinimized(); }, 2s));
  EXPECT_TRUE(app.server && app.server->running());
}

TEST_F(WindowTest, HiddenStartOfANewShopKeepsTheSetUpScreenOpen) {
  App app(true);
  app.show();
  pump(400ms);
  EXPECT_FALSE(app.isMinimized());
}

TEST_F(WindowTest, ClearRemovesEveryWidgetAndSpacerOfTheBody) {
  App app;
  app.body->layout()->addWidget(new QLabel("x", app.body));
  new QLabel("not in the layout", app.body);
  static_cast<QVBoxLayout*>(app.body->layout())->addStretch(1);
  app.clear();
  EXPECT_TRUE(body_widgets(app).empty());
  EXPECT_EQ(app.body->layout()->count(), 0);
}

TEST_F(WindowTest, CardIsMadeInsideItsParentWithTheCardLookAndNotPlaced) {
  App app;
  app.clear();
  QFrame* c = app.card(app.body);
  EXPECT_EQ(c->parentWidget(), app.body);
  EXPECT_EQ(app.body->layout()->count(), 0);
  EXPECT_EQ(c->styleSheet(),
            "QFrame#card { background-color: #141b17; border: 1px solid #26322b; border-radius: 16px; }");
}

// A Store that cannot be made ends the start with a box that names the path.
TEST_F(WindowTest, DataFolderThatCannotBeMadeIsReportedWithItsPath) {
  std::ofstream(dir_->path() / "file") << "x";
  const std::string bad = (dir_->path() / "file" / "data").string();
  setenv("QX_TOVRA_DIR", bad.c_str(), 1);
  BoxAnswerer boxes(QMessageBox::Ok);
  EXPECT_EQ(desktop::start(false), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Velmora Tovra");
  EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"OK"}));
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(QString::fromStdString("Məlumat qovluğu yaradıla bilmədi:\n" + bad + "\n\n")))
      << boxes.boxes[0].text.toStdString();
}

TEST_F(WindowTest, FileThatIsNotADatabaseIsReportedWithItsPath) {
  fs::create_directories(data());
  std::ofstream(data() / "tovra.db") << std::string(4096, 'z');
  BoxAnswerer boxes(QMessageBox::Ok);
  EXPECT_EQ(desktop::start(false), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.startsWith("Məlumat bazası açıla bilmədi:\n" +
                                             QString::fromStdString((data() / "tovra.db").string())))
      << boxes.boxes[0].text.toStdString();
}

}  // namespace
}  // namespace tovra::testing
