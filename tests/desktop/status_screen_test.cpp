// The status screen as built: its widgets, their texts and look, their order, the printer
// menu and the small handlers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include "desktop/style.h"
#include "tests/desktop/status_fixture.h"
#include "tests/seed/seed.h"

namespace tovra::testing {
namespace {

using desktop::App;

// Top edge of a widget in window coordinates.
int top(QWidget* w, App& a) { return w->mapTo(&a, QPoint(0, 0)).y(); }
int left(QWidget* w, App& a) { return w->mapTo(&a, QPoint(0, 0)).x(); }

QLabel* label(App& a, const QString& text) {
  for (QLabel* l : a.body->findChildren<QLabel*>())
    if (l->text() == text) return l;
  ADD_FAILURE() << "no label " << text.toStdString();
  return nullptr;
}

QPushButton* button(App& a, const QString& text) {
  for (QPushButton* b : a.body->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

TEST_F(StatusTest, EveryFixedTextStandsInItsPlace) {
  App& a = status_screen();
  a.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&a));

  QLabel* heading = label(a, "Dönər Evi");
  QLabel* phone_title = label(a, "📱  Telefon və planşet");
  QLabel* steps = label(a,
                        "Eyni Wi-Fi-a qoşulun → kameranı QR koda tutun → açılan səhifədə sahibin nömrəsi və şifrəsi "
                        "ilə daxil olun, sonra PIN.");
  QLabel* kitchen = label(a, "Mətbəx planşeti də belə qoşulur (Ayarlar → Mətbəx).");
  QLabel* today = label(a, "Bu gün");
  QLabel* printer = label(a, "🖨 Çek printeri (birbaşa çap):");
  QLabel* footer = label(a, "Bu pəncərəni bağlamayın — kiçildin. Proqram bağlansa, telefonlar satış edə bilməz.");
  QPushButton* open_till = button(a, "🖥  Kassanı aç");
  QPushButton* push = button(a, "⇅ İndi göndər");
  QPushButton* account = button(a, "🔗 Hesab");
  QPushButton* backup = button(a, "💾 Nüsxə al");
  QPushButton* folder = button(a, "📂 Qovluq");
  QPushButton* test = button(a, "Sınaq");
  ASSERT_TRUE(heading && phone_title && steps && kitchen && today && printer && footer && open_till && push &&
              account && backup && folder && test);
  ASSERT_TRUE(part<QCheckBox>("autostart"));
  EXPECT_EQ(part<QCheckBox>("autostart")->text(), "Windows açılanda özü başlasın");

  // Header: heading, chip, and the open-till button at the right edge.
  EXPECT_EQ(heading->font().pixelSize(), 24);
  EXPECT_TRUE(heading->font().bold());
  EXPECT_LT(left(heading, a), left(part<QLabel>("chip"), a));
  EXPECT_LT(left(part<QLabel>("chip"), a), left(open_till, a));
  EXPECT_EQ(open_till->height(), 46);
  EXPECT_GE(open_till->width(), 190);
  EXPECT_NEAR(left(open_till, a) + open_till->width(), a.width() - 22, 1);

  // The phone card, top to bottom.
  std::vector<QWidget*> phone = {phone_title, steps, part<QLabel>("qr"), part<QLabel>("url"), part<QLabel>("url_hint"), part<QWidget>("url_buttons"), kitchen};
  for (size_t i = 1; i < phone.size(); ++i) EXPECT_LT(top(phone[i - 1], a), top(phone[i], a)) << i;
  EXPECT_EQ(part<QLabel>("url")->font().pixelSize(), 18);
  EXPECT_EQ(part<QLabel>("url")->palette().color(QPalette::WindowText), QColor(desktop::ACC));

  // The side column stands right of the phone card, today above cloud above backup.
  std::vector<QWidget*> side = {today, part<QLabel>("today"), part<QLabel>("devices"), part<QLabel>("cloud"), push, part<QLabel>("backups"), backup, printer,
                                part<QComboBox>("printer_menu"), part<QCheckBox>("autostart")};
  for (size_t i = 1; i < side.size(); ++i) EXPECT_LT(top(side[i - 1], a), top(side[i], a)) << i;
  EXPECT_GT(left(today, a), left(part<QLabel>("qr"), a) + part<QLabel>("qr")->width());
  EXPECT_EQ(top(push, a), top(account, a));
  EXPECT_LT(left(push, a), left(account, a));
  EXPECT_EQ(top(backup, a), top(folder, a));
  EXPECT_EQ(top(part<QComboBox>("printer_menu"), a), top(test, a));
  EXPECT_EQ(part<QLabel>("today")->font().pixelSize(), 26);
  EXPECT_TRUE(part<QLabel>("today")->font().bold());
  EXPECT_EQ(part<QComboBox>("printer_menu")->size(), QSize(190, 30));

  expect_wrapped_labels_whole(a.body);
  EXPECT_EQ(steps->width(), 420);
  EXPECT_LE(part<QLabel>("cloud")->width(), 300);

  EXPECT_GT(top(footer, a), top(kitchen, a));
  EXPECT_GT(top(footer, a), top(part<QCheckBox>("autostart"), a));
}

TEST_F(StatusTest, HeadingIsTheProductTitleWhenNoShopNameIsStored) {
  open(with_spooler());
  seed::seed_shop(app->store, ShopSeed{.biz = ""});
  app->show_main();
  EXPECT_EQ(with_text<QLabel>(app->body, "Velmora Tovra").size(), 1u);
}

TEST_F(StatusTest, PrinterMenuListsTheSpoolerAndShowsTheCurrentChoice) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> dflt;
    std::string stored;
    std::vector<std::string> entries;
    std::string current;
  } cases[] = {
      {{"Kassa", "Mətbəx"}, "Kassa", "", {"Kassa", "Mətbəx"}, "Kassa"},
      {{"Kassa", "Mətbəx"}, "Kassa", "Mətbəx", {"Kassa", "Mətbəx"}, "Mətbəx"},
      // Printers but no Windows default and nothing stored: the placeholder until a pick.
      {{"Kassa", "Mətbəx"}, std::nullopt, "", {"Kassa", "Mətbəx"}, "(printer tapılmadı)"},
      {{}, std::nullopt, "", {"(printer tapılmadı)"}, "(printer tapılmadı)"},
      // A stored printer since removed stays shown; the list offers only what exists.
      {{"Kassa"}, "Kassa", "Köhnə printer", {"Kassa"}, "Köhnə printer"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    spooler = std::make_shared<FakeSpooler>();
    spooler->names = c.names;
    spooler->default_name = c.dflt;
    open(with_spooler());
    seed::seed_shop(app->store, ShopSeed{});
    if (!c.stored.empty()) app->store.set_meta("printer", c.stored);
    app->show_main();
    std::vector<std::string> entries;
    for (int i = 0; i < part<QComboBox>("printer_menu")->count(); ++i) entries.push_back(part<QComboBox>("printer_menu")->itemText(i).toStdString());
    EXPECT_EQ(entries, c.entries) << c.current;
    EXPECT_EQ(screen().printer_entry(), c.current);
    QString shown = part<QComboBox>("printer_menu")->currentIndex() >= 0 ? part<QComboBox>("printer_menu")->currentText() : part<QComboBox>("printer_menu")->placeholderText();
    EXPECT_EQ(shown.toStdString(), c.current);
  }
}

TEST_F(StatusTest, PickingAPrinterStoresItAtOnceButNeverThePlaceholder) {
  App& a = status_screen();
  emit part<QComboBox>("printer_menu")->activated(1);
  EXPECT_EQ(screen().printer_entry(), "Mətbəx");
  EXPECT_EQ(a.store.meta("printer"), "Mətbəx");

  TearDown();
  SetUp();
  spooler = std::make_shared<FakeSpooler>();
  spooler->names = {};
  App& b = status_screen();
  emit part<QComboBox>("printer_menu")->activated(0);
  EXPECT_EQ(screen().printer_entry(), "(printer tapılmadı)");
  EXPECT_EQ(b.store.meta("printer", "none"), "none");
}

TEST_F(StatusTest, TheStatusScreenStartsOnlyItsTwoCycles) {
  App& a = status_screen();
  ASSERT_TRUE(part<QTimer>("refresh_timer") && part<QTimer>("urls_timer"));
  EXPECT_TRUE(part<QTimer>("refresh_timer")->isSingleShot());
  EXPECT_TRUE(part<QTimer>("urls_timer")->isSingleShot());
  EXPECT_EQ(part<QTimer>("refresh_timer")->interval(), 4000);
  EXPECT_EQ(part<QTimer>("urls_timer")->interval(), 10000);
  int active = 0;
  for (QTimer* t : a.findChildren<QTimer*>())
    if (t->isActive()) ++active;
  EXPECT_EQ(active, 2);
}

}  // namespace
}  // namespace tovra::testing
