// The status screen's actions pressed as the owner presses them: the test print on a
// recording spooler, the upload and the re-link against the loopback fake of the hosted
// edition, and the backup.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QComboBox>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "store/constants.h"
#include "tests/desktop/status_fixture.h"
#include "tests/support/fake_site.h"
#include "tests/support/hosted_shop.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using desktop::App;
using namespace std::chrono_literals;

// The end of the upload's success text; the tests join it to the count of sales and SITE_WEB.
constexpr const char* kUploaded = "-da görünür.";

class StatusActionsTest : public StatusTest {
 protected:
  // Presses the status screen's button with that caption.
  void press(const QString& caption) {
    // The caption has to match exactly one button. A failed ASSERT here returns from press alone,
    // so the calling test runs on and fails at its next check.
    auto buttons = with_text<QPushButton>(app->body, caption);
    ASSERT_EQ(buttons.size(), 1u) << caption.toStdString();
    buttons[0]->click();
  }
  // The re-link dialog while it is open, else null.
  QDialog* relink_dialog() {
    // Looked up afresh on each call. The visibility check matters because a closed dialog can stay
    // a child of the window until it is destroyed.
    for (QDialog* d : app->findChildren<QDialog*>())
      if (d->windowTitle() == "Hesaba bağla" && d->isVisible()) return d;
    return nullptr;
  }
  static std::string text(const QString& s) { return s.toStdString(); }
  // The query has to yield an integer as its single value, as COUNT(*) does.
  std::int64_t count(const std::string& sql) { return app->store.one(sql).get<std::int64_t>(); }

  FakeSite site;
};

// ---- Test print

TEST_F(StatusActionsTest, TestPrintSendsTheReceiptToThePrinterInTheMenu) {
  App& a = status_screen(true, with_spooler());
  ASSERT_EQ(screen().printer_entry(), "Kassa");
  // Qt emits activated for a user's choice and not for setCurrentIndex, so the signal is emitted
  // by hand to run what a real pick would run.
  emit part<QComboBox>("printer_menu")->activated(1);  // "Mətbəx", stored as the choice too
  // Created before the press, so that the box the press raises is answered with OK and recorded
  // for the checks below.
  BoxAnswerer boxes(QMessageBox::Ok);
  press("Sınaq");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(text(boxes.boxes[0].title), "Velmora Tovra");
  EXPECT_EQ(text(boxes.boxes[0].text), "✓ Sınaq çeki printerə göndərildi.");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"OK"}));
  EXPECT_EQ(boxes.boxes[0].parent, &a);
  auto steps = spooler->steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "open Mətbəx"), steps.end());
  ASSERT_EQ(spooler->written().size(), 1u);
  EXPECT_EQ(spooler->written()[0], Store::test_receipt(576, PRODUCT_TITLE)) << "the receipt's own bytes";
}

// A menu text with a parenthesis is treated as a notice and not as a printer name, even when a
// listed printer really is called that. The name then comes from the stored choice, and failing
// that from the default: with "Mətbəx" stored and "Kassa" the default, the first case opens
// "Mətbəx"; with nothing stored, the second opens "Kassa".
TEST_F(StatusActionsTest, AMenuTextWithAParenthesisSendsNoPrinterName) {
  struct Case {
    std::vector<std::string> listed;  // what the spooler lists when the screen is built
    std::string menu, stored;
    std::optional<std::string> dflt;
    std::string opened;
  } cases[] = {
      {{}, "(printer tapılmadı)", "Mətbəx", "Kassa", "open Mətbəx"},  // the stored choice
      {{"Kassa (ikinci)"}, "Kassa (ikinci)", "", "Kassa", "open Kassa"},  // else the default
  };
  for (const Case& c : cases) {
    // The test runner calls SetUp once per test, so the loop ends the current window and shop
    // itself and starts new ones for each case. The last case is left for the runner to tear down.
    TearDown();
    SetUp();
    // A new spooler per case keeps the steps of the previous case out of the search below.
    spooler = std::make_shared<FakeSpooler>();
    spooler->names = c.listed;
    spooler->default_name = std::nullopt;
    App& a = status_screen(true, with_spooler());
    // setCurrentIndex emits no activated signal, so the menu shows the entry while the stored
    // choice stays empty.
    if (!c.listed.empty()) part<QComboBox>("printer_menu")->setCurrentIndex(0);  // shown, not stored
    ASSERT_EQ(screen().printer_entry(), c.menu);
    // Stored and made the default after the menu was read.
    if (!c.stored.empty()) a.store.set_meta("printer", c.stored);
    // The default changes only after the screen is built, so opening it shows that the name is
    // worked out at the press.
    spooler->default_name = c.dflt;
    BoxAnswerer boxes(QMessageBox::Ok);
    press("Sınaq");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(text(boxes.boxes[0].text), "✓ Sınaq çeki printerə göndərildi.") << c.menu;
    auto steps = spooler->steps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), c.opened), steps.end()) << c.menu;
  }
}

TEST_F(StatusActionsTest, APrintFailureShowsThePrintMessageAlone) {
  // No printer listed, none stored, no default: the name stays empty.
  spooler->names = {};
  spooler->default_name = std::nullopt;
  status_screen(true, with_spooler());
  ASSERT_EQ(screen().printer_entry(), "(printer tapılmadı)");
  BoxAnswerer boxes(QMessageBox::Ok);
  press("Sınaq");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The quotes are empty because no name was found anywhere. The box carries the print error as it
  // is, with no prefix of the screen's own.
  EXPECT_EQ(text(boxes.boxes[0].text), "\"\" printerinə yazılmadı: no default printer");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.boxes[0].title, "Velmora Tovra");
  EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"OK"}));

  // The Windows default appears later: the empty name now goes to it.
  spooler->default_name = "Kassa";
  // With writing made to fail, the message names "Kassa": the empty name was resolved to the
  // default before the write, without rebuilding the screen. The recorder keeps earlier boxes, so
  // this one is at index 1.
  spooler->failing = {"write"};
  press("Sınaq");
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(text(boxes.boxes[1].text).rfind("\"Kassa\" printerinə yazılmadı: ", 0), 0u) << text(boxes.boxes[1].text);
  EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Critical);
}

// ---- Upload now

TEST_F(StatusActionsTest, UploadOfAShopNotLinkedReportsNoSalesAndAsksNothing) {
  App& a = status_screen(true, site.deps(2));
  BoxAnswerer boxes(QMessageBox::Ok);
  press("⇅ İndi göndər");
  press("⇅ İndi göndər");  // a second press while the first runs: a box of its own
  // The result arrives after the press has returned, so the test has to wait for both boxes before
  // reading them.
  ASSERT_TRUE(wait_until([&] { return boxes.boxes.size() == 2; }));
  for (const auto& b : boxes.boxes) {
    EXPECT_EQ(text(b.text), std::string("✓ Göndərildi (0 satış). Telefonda ") + SITE_WEB + kUploaded);
    EXPECT_EQ(b.icon, QMessageBox::Information);
    EXPECT_EQ(b.parent, &a);
    EXPECT_EQ(b.buttons, (std::vector<QString>{"OK"}));
  }
  EXPECT_EQ(site.count(), 0u);
}

TEST_F(StatusActionsTest, UploadCountsTheSalesTheHostedEditionConfirmed) {
  HostedShop hosted(site);
  App& a = status_screen(true, site.deps(2));
  // The store exists only once the screen has been opened, so the token is set afterwards. Without
  // it the upload would report 0 sales, as in the test above.
  a.store.set_meta("site_token", "cloud-token-1");
  add_sale("sale000000000001", "2025-03-10 08:00:00", 4.5);
  add_sale("sale000000000002", "2025-03-10 08:30:00", 9);
  BoxAnswerer boxes(QMessageBox::Ok);
  press("⇅ İndi göndər");
  ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(text(boxes.boxes[0].text), std::string("✓ Göndərildi (2 satış). Telefonda ") + SITE_WEB + kUploaded);
  EXPECT_EQ(hosted.sales().size(), 2u);
  // Both sales started with pushed = 0; confirmation by the hosted edition clears that mark, so
  // none is left waiting.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE pushed = 0"), 0);
}

TEST_F(StatusActionsTest, UploadFailuresShowTheMessageAndTheCloudLineAtOnce) {
  struct Case {
    // A function and not a ready value, because the queueing of the reply, or the closing of the
    // port, has to happen when the case's turn comes, after the previous window is gone.
    std::function<StoreDeps()> deps;
    std::string message;  // what follows "Göndərilmədi: ", or its beginning
    bool exact;
  } cases[] = {
      {[&] {
         // A refusal in JSON is shown by its own error text, not by the status 403.
         site.queue("pc_push", SiteReply::json({{"ok", false}, {"error", "Hesab dayandırılıb"}}, 403));
         return site.deps(2);
       },
       "Hesab dayandırılıb", true},
      {[&] {
         // A body that is not JSON has no error text to show, so the message falls back to the
         // status number.
         site.queue("pc_push", SiteReply::raw(502, "<html>Bad gateway</html>"));
         return site.deps(2);
       },
       "Sayt xətası 502", true},
      {[] {
         // The returned collaborators point at a port where nobody listens any more. The system's
         // wording of that failure varies, so just the beginning of the message is compared.
         FakeSite gone;  // its port is closed again once it ends
         return gone.deps(2);
       },
       "İnternet yoxdur və ya sayt cavab vermir: ", false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    App& a = status_screen(true, c.deps());
    a.store.set_meta("site_token", "cloud-token-1");
    add_sale("sale000000000001", "2025-03-10 08:00:00", 4.5);
    // Read after the token and sale are stored but without a refresh, so a changed text later
    // proves that the failed upload rewrote the card.
    const QString before = part<QLabel>("cloud")->text();
    BoxAnswerer boxes(QMessageBox::Ok);
    press("⇅ İndi göndər");
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    const std::string shown = text(boxes.boxes[0].text);
    if (c.exact)
      EXPECT_EQ(shown, "Göndərilmədi: " + c.message);
    else
      EXPECT_EQ(shown.rfind("Göndərilmədi: " + c.message, 0), 0u) << shown;
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<QString>{"OK"}));
    const std::string err = a.store.meta("push_err");  // the time, then the message
    // The stored text has the form "2026-12-15 07:59 message". Index 10 is the space between date
    // and time, so the search starts at 11 and finds the one after the time, at 16; the message
    // begins at 17. It has to equal the box's text without its prefix.
    EXPECT_EQ(err.substr(err.find(' ', 11) + 1), shown.substr(std::string("Göndərilmədi: ").size()));
    EXPECT_NE(part<QLabel>("cloud")->text(), before) << "the cloud line is refreshed with the box";
  }
}

// ---- Re-link

TEST_F(StatusActionsTest, ReLinkToAnotherPhoneIsRefusedInsideTheDialog) {
  App& a = status_screen(true, site.deps(2));
  press("🔗 Hesab");
  // press has already returned while the dialog is open, so the dialog is modal without holding up
  // its caller, and the test can work in it directly.
  QDialog* dlg = relink_dialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(dlg->parentWidget(), &a);
  EXPECT_TRUE(dlg->isModal());
  auto entries = dlg->findChildren<QLineEdit*>();
  // The entries are told apart by their order, phone first and password second; the placeholder
  // checks below guard that assumption.
  ASSERT_EQ(entries.size(), 2u);
  QLineEdit* phone = entries[0];
  QLineEdit* pass = entries[1];
  EXPECT_EQ(text(phone->placeholderText()), "Telefon");
  // The phone entry starts with the number the shop is configured with, the one number the dialog
  // accepts.
  EXPECT_EQ(text(phone->text()), "050 123 45 67");
  EXPECT_EQ(text(pass->placeholderText()), "Şifrə");
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);

  phone->setText("055 999 88 77");
  pass->setText("sirr-123");
  auto go = with_text<QPushButton>(dlg, "Bağla");
  ASSERT_EQ(go.size(), 1u);
  go[0]->click();
  // Comparing pointers shows that it is the same dialog, not a new one opened after the refusal.
  EXPECT_EQ(relink_dialog(), dlg) << "the dialog stays open";
  EXPECT_EQ(with_text<QLabel>(dlg, "✗ Bu kompüter 050 123 45 67 hesabına bağlıdır — eyni nömrəni yazın").size(), 1u);
  EXPECT_EQ(text(phone->text()), "055 999 88 77");
  EXPECT_EQ(text(pass->text()), "sirr-123");
  // The number is compared with the shop's own before anything is sent, so a wrong phone costs no
  // request and stores no token.
  EXPECT_EQ(site.count(), 0u) << "the hosted edition is not asked";
  EXPECT_EQ(a.store.meta("site_token"), "");

  // The hosted edition's own refusal shows the same way; Return in the password entry
  // confirms as the button does.
  site.queue("login", SiteReply::json({{"ok", false}, {"error", "Nömrə və ya şifrə səhvdir"}}, 401));
  phone->setText("050 123 45 67");
  // The request count is checked without waiting, so the login has to be finished by the time the
  // key press returns.
  QTest::keyClick(pass, Qt::Key_Return);
  EXPECT_EQ(site.count("login"), 1u);
  EXPECT_EQ(with_text<QLabel>(dlg, "✗ Nömrə və ya şifrə səhvdir").size(), 1u);
  EXPECT_EQ(relink_dialog(), dlg);
  dlg->close();
}

TEST_F(StatusActionsTest, ReLinkKeepsLocalProductsSalesAndStaffAndUploadsAtOnce) {
  HostedShop hosted(site);
  // The login reply carries a staff member and a product that the local shop does not have. The
  // checks at the end show that neither is taken over.
  hosted.set_login(Json{{"acc", {{"biz", "Dönər Evi"}, {"owner", "Elvin"}}},
                        {"staff", {{{"id", 7}, {"name", "Başqa"}, {"role", "owner"}, {"h", "x"}}}},
                        {"products", {{{"id", 101}, {"name", "Saytdakı mal"}, {"price", 1}}}}});
  App& a = status_screen(true, site.deps(2));
  seed::add_product(a.store, {.name = "Dönər", .price = 4.5});
  add_sale("sale000000000001", "2025-03-10 08:00:00", 4.5);
  // Counted beforehand because the seeded shop brings its own staff; the test needs the number
  // unchanged, whatever it is.
  const std::int64_t staff = count("SELECT COUNT(*) FROM staff");

  press("🔗 Hesab");
  QDialog* dlg = relink_dialog();
  ASSERT_TRUE(dlg);
  auto entries = dlg->findChildren<QLineEdit*>();
  entries[1]->setText("sirr-123");
  // Set up before the confirming click, because the upload that follows a successful login raises
  // its box without another press.
  BoxAnswerer boxes(QMessageBox::Ok);
  with_text<QPushButton>(dlg, "Bağla")[0]->click();
  EXPECT_FALSE(relink_dialog()) << "closed on success";
  EXPECT_EQ(a.store.meta("site_token"), "cloud-token-1");
  // The login is done within the click, but the upload it starts reports later and has to be
  // waited for.
  ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(text(boxes.boxes[0].text), std::string("✓ Göndərildi (1 satış). Telefonda ") + SITE_WEB + kUploaded);

  // One product and one sale: the local ones are still there and nothing from the reply was added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE active = 1"), 1);
  EXPECT_EQ(a.store.one("SELECT name FROM products").get<std::string>(), "Dönər");
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), staff);
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff WHERE name = 'Başqa'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
}

// ---- Backup

TEST_F(StatusActionsTest, BackupShowsThePathOfTheNewCopy) {
  App& a = status_screen(true, with_spooler());
  BoxAnswerer boxes(QMessageBox::Ok);
  press("💾 Nüsxə al");
  press("💾 Nüsxə al");  // the same day: the same file again
  // The copy is named by the day alone, 2025-03-10 giving tovra_20250310.db, which is why two
  // presses on one day report one path.
  const std::string path = (fs::path(a.store.data_dir()) / "backups" / "tovra_20250310.db").string();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  for (const auto& b : boxes.boxes) {
    EXPECT_EQ(text(b.text), "Nüsxə alındı:\n" + path);
    EXPECT_EQ(b.icon, QMessageBox::Information);
    EXPECT_EQ(b.title, "Velmora Tovra");
    EXPECT_EQ(b.buttons, (std::vector<QString>{"OK"}));
  }
  EXPECT_TRUE(fs::is_regular_file(path));
  // The time is stored with seconds, 09:03:07, while the card shows it to the minute, so only
  // "09:03" is searched for below.
  EXPECT_EQ(a.store.meta("last_backup"), "2025-03-10 09:03:07");
  EXPECT_NE(text(part<QLabel>("backups")->text()).find("09:03"), std::string::npos) << text(part<QLabel>("backups")->text());
}

TEST_F(StatusActionsTest, ABlockedBackupFolderShowsTheFailure) {
  App& a = status_screen(true, with_spooler());
  const fs::path folder = fs::path(a.store.data_dir()) / "backups";
  // The folder may already exist and would block the plain file that takes its place. With a file
  // under that name, creating the folder fails.
  fs::remove_all(folder);
  std::ofstream(folder) << "a file where the folder should be";
  BoxAnswerer boxes(QMessageBox::Ok);
  press("💾 Nüsxə al");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(text(boxes.boxes[0].text),
            "Nüsxə alınmadı: backup folder cannot be created: " + folder.string() + ": Not a directory");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  // The time of the last backup is written after a successful copy, so a failed one leaves it
  // empty and the card cannot claim a copy.
  EXPECT_EQ(a.store.meta("last_backup"), "");
}

}  // namespace
}  // namespace tovra::testing
