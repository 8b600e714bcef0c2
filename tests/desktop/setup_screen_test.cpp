// The set-up screen: its widgets, linking through a loopback fake of the hosted edition
// (succeeding and failing), and the local set-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "desktop/setup_screen.h"
#include "desktop/status_screen.h"
#include "desktop/style.h"
#include "tests/desktop/window_support.h"
#include "tests/support/fake_site.h"

namespace tovra::testing {
namespace {

using desktop::App;
using namespace std::chrono_literals;

std::string text(QLabel* l) { return l->text().toStdString(); }
QColor colour(QLabel* l) { return l->palette().color(QPalette::WindowText); }

// The log-in reply of an account with `products` products and `staff` staff members.
SiteReply account(int products, int staff) {
  Json p = Json::array(), s = Json::array();
  for (int k = 1; k <= products; ++k) p.push_back({{"id", k}, {"name", "Dönər " + std::to_string(k)}, {"price", 4.5}});
  for (int k = 1; k <= staff; ++k)
    s.push_back({{"id", k}, {"name", "İşçi " + std::to_string(k)}, {"role", k == 1 ? "owner" : "kassir"},
                 {"h", std::string(64, 'a')}});
  return SiteReply::json({{"ok", true},
                          {"token", "tok-1"},
                          {"acc", {{"biz", "Şah Dönər"}, {"owner", "Elvin"}, {"salt", "00112233aabbccdd"}}},
                          {"staff", s},
                          {"products", p}});
}

class SetupTest : public ScreenTest {
 protected:
  App& setup_screen(desktop::PortWait port_wait = {}) {
    App& a = open(site.deps(2), port_wait);
    a.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&a));
    return a;
  }
  QLineEdit* entry(const char* name) { return named<QLineEdit>(app.get(), name); }
  QLabel* label(const char* name) { return named<QLabel>(app.get(), name); }
  QPushButton* link_button() { return app->findChild<QPushButton*>("link_button"); }
  // Types into card 1 and presses the button.
  void link(const QString& phone, const QString& pass) {
    entry("link_phone")->setText(phone);
    entry("link_password")->setText(pass);
    link_button()->click();
  }
  bool attempt_over() { return link_button() && link_button()->isEnabled(); }

  FakeSite site;
};

TEST_F(SetupTest, BothCardsWithEveryTextEntryAndMask) {
  App& a = setup_screen();
  std::vector<std::string> labels;
  for (QLabel* l : a.body->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
  const std::string card1_hint = std::string(SITE_WEB) +
                                 "-dakı nömrə və şifrə. Mallar, işçilər (PIN-lər) və ayarlar bu kompüterə köçürülür.";
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "🥙  Velmora Tovra — kompüter",
                        "Kassanın bazası bu kompüterdə olacaq: internet olmasa da satış, mallar, hesabat və gün sonu "
                        "işləyir. Telefon və planşet Wi-Fi ilə qoşulur.",
                        "1. Online hesabınıza bağlayın (bir dəfə, internet lazımdır)", card1_hint, "",
                        "2. və ya — hesabsız, yalnız bu kompüterdə başlayın",
                        "İnternet lazım deyil. Nömrə və şifrə — telefon / planşet kassaya girəndə lazımdır, PIN — "
                        "sahibin kodu.",
                        ""}));
  // The wrapped texts wrap at their own width and show every line.
  expect_wrapped_labels_whole(a.body);
  EXPECT_EQ(a.body->findChildren<QLabel*>().at(1)->width(), 780);
  EXPECT_EQ(a.body->findChildren<QLabel*>().at(3)->width(), 760);
  auto* title = a.body->findChildren<QLabel*>().at(0);
  EXPECT_EQ(title->font().pixelSize(), 24);
  EXPECT_TRUE(title->font().bold());

  struct Entry {
    QLineEdit* e;
    const char* placeholder;
    QSize size;
    bool masked;
  } entries[] = {
      {entry("link_phone"), "Telefon: 050 123 45 67", {260, 42}, false},
      {entry("link_password"), "Şifrə", {220, 42}, true},
      {entry("shop_name"), "Obyektin adı (məs. Möhtəşəm Tovra)", {250, 38}, false},
      {entry("owner_name"), "Sahibin adı", {170, 38}, false},
      {entry("owner_phone"), "Telefon: 050 123 45 67", {190, 38}, false},
      {entry("owner_password"), "Şifrə (6+)", {150, 38}, true},
      {entry("owner_pin"), "PIN (4 rəqəm)", {130, 38}, true},
  };
  for (const auto& en : entries) {
    EXPECT_EQ(en.e->placeholderText(), en.placeholder);
    EXPECT_EQ(en.e->size(), en.size) << en.placeholder;
    EXPECT_EQ(en.e->echoMode() == QLineEdit::Password, en.masked) << en.placeholder;
    if (en.masked) {
      EXPECT_EQ(en.e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, en.e), 0x2022);
    }
  }
  EXPECT_EQ(entry("link_phone")->font().pixelSize(), 14);
  EXPECT_EQ(link_button()->text(), "Bağla və köçür");
  EXPECT_EQ(link_button()->height(), 42);
  EXPECT_TRUE(shows_colour(link_button(), desktop::ACC));

  // Card 1's row side by side; card 2's grid in two rows of three.
  auto x = [&](QWidget* w) { return w->mapTo(&a, QPoint(0, 0)).x(); };
  auto y = [&](QWidget* w) { return w->mapTo(&a, QPoint(0, 0)).y(); };
  EXPECT_LT(x(entry("link_phone")), x(entry("link_password")));
  EXPECT_LT(x(entry("link_password")), x(link_button()));
  EXPECT_EQ(y(entry("shop_name")), y(entry("owner_phone")));
  EXPECT_EQ(x(entry("shop_name")), x(entry("owner_password")));
  EXPECT_EQ(x(entry("owner_name")), x(entry("owner_pin")));
  EXPECT_GT(y(entry("owner_password")), y(entry("shop_name")));
  EXPECT_GT(y(entry("shop_name")), y(label("link_message")));

  QApplication::setActiveWindow(&a);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&a));
  EXPECT_EQ(QApplication::focusWidget(), entry("link_phone"));
}

TEST_F(SetupTest, FailedLinkShowsTheRefusalInRedAndLeavesNoThread) {
  App& a = setup_screen();
  const int threads = app_thread_count();
  site.queue("login", SiteReply::json({{"ok", false}, {"error", "Nömrə və ya şifrə səhvdir"}}, 401));
  link("050 123 45 67", "yanlış-şifrə");
  EXPECT_FALSE(link_button()->isEnabled());
  EXPECT_EQ(text(label("link_message")), "Saytla əlaqə qurulur...");
  EXPECT_EQ(colour(label("link_message")), QColor(desktop::MUT));
  ASSERT_TRUE(wait_until([&] { return attempt_over(); }));
  EXPECT_EQ(text(label("link_message")), "✗ Nömrə və ya şifrə səhvdir");
  EXPECT_EQ(colour(label("link_message")), QColor(desktop::RED));
  EXPECT_EQ(entry("link_phone")->text(), "050 123 45 67");
  EXPECT_EQ(entry("link_password")->text(), "yanlış-şifrə");
  EXPECT_FALSE(a.store.configured());
  EXPECT_TRUE(wait_until([&] { return app_thread_count() <= threads; }, std::chrono::seconds(5)));
}

TEST_F(SetupTest, RefusalsBeforeAnyTrafficAndFailuresOfOtherKinds) {
  setup_screen();
  struct Case {
    QString phone, pass;
    std::string shown;
  } cases[] = {
      {"", "sirr-123", "✗ Telefon nömrəsi səhvdir (məs. 050 123 45 67)"},
      {"050 123 45 67", "12345", "✗ Şifrə ən azı 6 simvol olmalıdır"},
  };
  for (const auto& c : cases) {
    link(c.phone, c.pass);
    ASSERT_TRUE(wait_until([&] { return attempt_over(); }));
    EXPECT_EQ(text(label("link_message")), c.shown);
  }
  EXPECT_EQ(site.count(), 0u);

  // A reply the shop cannot read is no refusal: its kind and message are shown.
  site.queue("login", SiteReply::raw(200, "<html>bakım</html>"));
  link("050 123 45 67", "sirr-123");
  ASSERT_TRUE(wait_until([&] { return attempt_over(); }));
  EXPECT_EQ(text(label("link_message")).rfind("✗ SiteReplyError: ", 0), 0u) << text(label("link_message"));
  EXPECT_EQ(colour(label("link_message")), QColor(desktop::RED));
}

TEST_F(SetupTest, ReturnLinksFromThePasswordEntryOnlyAndOnceWhileAnAttemptRuns) {
  setup_screen();
  entry("link_phone")->setText("050 123 45 67");
  entry("link_password")->setText("sirr-123");
  QTest::keyClick(entry("link_phone"), Qt::Key_Return);
  QTest::keyClick(entry("owner_password"), Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_TRUE(link_button()->isEnabled());
  EXPECT_EQ(site.count(), 0u);

  site.queue("login", SiteReply::stalled());
  QTest::keyClick(entry("link_password"), Qt::Key_Return);
  ASSERT_TRUE(site.wait_for(1, std::chrono::seconds(5), "login"));
  EXPECT_FALSE(link_button()->isEnabled());
  QTest::keyClick(entry("link_password"), Qt::Key_Return);  // ignored: one attempt at a time
  QTest::qWait(100);
  site.release();
  ASSERT_TRUE(wait_until([&] { return attempt_over(); }));
  EXPECT_EQ(site.count("login"), 1u);
  EXPECT_EQ(text(label("link_message")).rfind("✗ İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << text(label("link_message"));
}

TEST_F(SetupTest, SecondAttemptStartsAgainFromTheProgressText) {
  setup_screen();
  link("", "sirr-123");
  ASSERT_TRUE(wait_until([&] { return attempt_over(); }));
  ASSERT_EQ(colour(label("link_message")), QColor(desktop::RED));
  site.queue("login", SiteReply::stalled());
  link("050 123 45 67", "sirr-123");
  EXPECT_EQ(text(label("link_message")), "Saytla əlaqə qurulur...");
  EXPECT_EQ(colour(label("link_message")), QColor(desktop::MUT));
  site.release();
  ASSERT_TRUE(wait_until([&] { return attempt_over(); }));
}

TEST_F(SetupTest, LocalSetUpRefusedKeepsTheEntries) {
  App& a = setup_screen();
  entry("shop_name")->setText("Şah Dönər");
  entry("owner_name")->setText("Elvin");
  entry("owner_phone")->setText("050 123 45 67");
  entry("owner_password")->setText("12345");
  entry("owner_pin")->setText("1234");
  named<QPushButton>(&a, "local_button")->click();
  EXPECT_EQ(text(label("local_message")), "✗ Şifrə ən azı 6 simvol olmalıdır");
  EXPECT_EQ(colour(label("local_message")), QColor(desktop::RED));
  EXPECT_EQ(entry("owner_password")->text(), "12345");
  EXPECT_EQ(entry("shop_name")->text(), "Şah Dönər");
  EXPECT_FALSE(a.store.configured());
  EXPECT_FALSE(a.server);
}

// ---- Successes start the server on the till's own port.

class Port8790Setup : public SetupTest {};

TEST_F(Port8790Setup, LinkedShopGetsTheCountsBoxTheServerAndTheStatusScreen) {
  App& a = setup_screen();
  site.queue("login", account(12, 3));
  BoxAnswerer boxes(QMessageBox::Ok);
  link("050 123 45 67", "sirr-123");
  ASSERT_TRUE(wait_until([&] { return a.status_screen() != nullptr; }));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Velmora Tovra");
  EXPECT_EQ(boxes.boxes[0].parent, &a);
  EXPECT_EQ(boxes.boxes[0].text,
            "✓ Şah Dönər bağlandı.\n\nKöçürüldü: 12 mal, 3 işçi.\n\nBundan sonra internet lazım deyil.");
  EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"OK"}));
  EXPECT_TRUE(a.store.configured());
  ASSERT_TRUE(a.server);
  EXPECT_EQ(a.server->port, 8790);
  EXPECT_EQ(label("chip")->text(), "● İşləyir");
  EXPECT_FALSE(link_button());  // the set-up screen is gone
  EXPECT_FALSE(a.setup_screen());
}

TEST_F(Port8790Setup, LocalSetUpAcceptedGoesStraightToTheStatusScreen) {
  App& a = setup_screen();
  entry("shop_name")->setText("Şah Dönər");
  entry("owner_name")->setText("Elvin");
  entry("owner_phone")->setText("050 123 45 67");
  entry("owner_password")->setText("sirr-123");
  entry("owner_pin")->setText("1234");
  BoxAnswerer boxes(QMessageBox::Ok);
  named<QPushButton>(&a, "local_button")->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "✓ Obyekt yaradıldı.\n\nMalları kassada (Ayarlar → Mallar) əlavə edin.");
  EXPECT_EQ(a.store.meta("biz"), "Şah Dönər");
  ASSERT_TRUE(a.server);
  ASSERT_TRUE(a.status_screen());
  EXPECT_EQ(label("chip")->text(), "● İşləyir");
  EXPECT_EQ(site.count(), 0u);  // no internet needed
}

TEST_F(Port8790Setup, SuccessWhileThePortIsTakenShowsBothBoxesAndAStoppedServer) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor squatter(io, {boost::asio::ip::tcp::v4(), 8790});
  App& a = setup_screen({.every = 20ms, .limit = 200ms});
  site.queue("login", account(0, 1));
  BoxAnswerer boxes(QMessageBox::Ok);
  link("050 123 45 67", "sirr-123");
  ASSERT_TRUE(wait_until([&] { return a.status_screen() != nullptr; }));
  EXPECT_EQ(label("chip")->text(), "● Port 8790 gözlənilir") << "the start waits for the port first";
  ASSERT_TRUE(wait_until([&] { return boxes.boxes.size() == 2u; }));
  EXPECT_EQ(boxes.boxes[0].text.left(13), "✓ Şah Dönər b");
  for (const auto& b : boxes.boxes) EXPECT_EQ(b.buttons, (std::vector<QString>{"OK"}));
  EXPECT_TRUE(boxes.boxes[1].text.startsWith("Server açılmadı (port 8790 məşğuldur?):\n")) << boxes.boxes[1].text.toStdString();
  EXPECT_FALSE(a.server);
  EXPECT_EQ(label("chip")->text(), "● Dayanıb");
  EXPECT_EQ(label("qr")->text().left(2), "📶");
  EXPECT_TRUE(a.store.configured());  // the set-up stays in force
}

}  // namespace
}  // namespace tovra::testing
