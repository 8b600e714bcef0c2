// Keeping the status screen current: the side cards and chip every 4 s, the phone address
// and its QR code every 10 s (read back with zbar), and the user's pick.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QPushButton>

#include "desktop/style.h"
#include "tests/desktop/status_fixture.h"

namespace tovra::testing {
namespace {

using desktop::App;

std::string text(QLabel* l) { return l->text().toStdString(); }

// Direct children only, so that buttons nested deeper do not count; they come in the order in
// which they were added.
std::vector<std::string> captions(QWidget* box) {
  std::vector<std::string> out;
  for (QPushButton* b : box->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) out.push_back(b->text().toStdString());
  return out;
}

const std::string NOT_LINKED = std::string("💻 Yalnız bu kompüterdə işləyir. Uzaqdan nəzarət üçün ") + SITE_WEB +
                               "-da eyni nömrə ilə hesab açıb \"🔗 Hesab\" ilə bağlayın.";
// Closes the card text of a linked shop. It brings its own line break, so it can follow either
// form of the lines above it.
const std::string PHONE_LINE =
    std::string("\nTelefonda: ") + SITE_WEB + " — eyni nömrə və şifrə (satış da edə bilər)";

// With running false the window holds no server, so the chip is in its stopped state. Both colours
// are checked, one present and the other absent, to catch a chip that changes its text alone.
TEST_F(StatusTest, FreshShopShowsZerosNotLinkedAndNoBackupYet) {
  status_screen(/*running=*/false);
  EXPECT_EQ(text(part<QLabel>("today")), "0.00 ₼  ·  0 çek");
  EXPECT_EQ(text(part<QLabel>("devices")), "Qoşulan cihazlar: 0");
  EXPECT_EQ(text(part<QLabel>("cloud")), NOT_LINKED);
  EXPECT_EQ(text(part<QLabel>("backups")), "Nüsxə hələ alınmayıb\nNüsxələr: " + (dir_->path() / "data" / "backups").string());
  EXPECT_EQ(text(part<QLabel>("chip")), "● Dayanıb");
  EXPECT_TRUE(shows_colour(part<QLabel>("chip"), "#2a0f0f"));
  EXPECT_FALSE(shows_colour(part<QLabel>("chip"), "#0f2a1b"));
}

TEST_F(StatusTest, ChipShowsRunningWhileTheWindowHoldsAServer) {
  status_screen(/*running=*/true);
  EXPECT_EQ(text(part<QLabel>("chip")), "● İşləyir");
  EXPECT_TRUE(shows_colour(part<QLabel>("chip"), "#0f2a1b"));
  EXPECT_FALSE(shows_colour(part<QLabel>("chip"), "#2a0f0f"));
}

TEST_F(StatusTest, TakingsCountTodaysSalesThatAreNotVoided) {
  status_screen();
  set_time("2026-12-14 15:00:00");
  // The day starts at 00:00:00 inclusive, and a sale one second before it belongs to yesterday. Of
  // the four, 100.25 and 25.25 count and give 125.50 on 2 receipts; the voided 999 and yesterday's
  // 50 are left out.
  add_sale("a000000000000001", "2026-12-14 00:00:00", 100.25);
  add_sale("a000000000000002", "2026-12-14 14:59:00", 25.25);
  add_sale("a000000000000003", "2026-12-14 10:00:00", 999, "void");
  add_sale("a000000000000004", "2026-12-13 23:59:59", 50);
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("today")), "125.50 ₼  ·  2 çek");
}

TEST_F(StatusTest, DevicesSeenInTheLastThreeMinutesFirstFourListed) {
  App& a = status_screen();
  // The addresses are stamped out of order, so that the sorted list further down cannot come from
  // the order of arrival.
  for (const char* ip : {"192.168.1.16", "192.168.1.11", "192.168.1.15", "192.168.1.12", "192.168.1.14",
                         "192.168.1.13"})
    a.store.api(Json{{"a", "yoxdur"}}, {}, ip);  // even an unknown action stamps its device
  advance(179);
  a.store.api(Json{{"a", "yoxdur"}}, {}, "10.0.0.1");
  advance(2);  // the first six are now 181 s old
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("devices")), "Qoşulan cihazlar: 1  (10.0.0.1)");

  for (const char* ip : {"192.168.1.16", "192.168.1.11", "192.168.1.15", "192.168.1.12", "192.168.1.14"})
    a.store.api(Json{{"a", "yoxdur"}}, {}, ip);
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("devices")), "Qoşulan cihazlar: 6  (10.0.0.1, 192.168.1.11, 192.168.1.12, 192.168.1.14)");
}

TEST_F(StatusTest, CloudCardFollowsTheStoredLinkState) {
  App& a = status_screen();
  set_time("2026-12-15 08:00:00");
  a.store.set_meta("site_token", "tok");
  // Four sales not pushed, one already pushed and one closing not pushed: the waiting count is 4 +
  // 1 = 5, so closings wait together with sales.
  for (int k = 0; k < 4; ++k) add_sale("b00000000000000" + std::to_string(k), "2026-12-14 10:00:00", 5);
  add_sale("b000000000000009", "2026-12-14 10:00:00", 5, "ok", /*pushed=*/1);
  a.store.q("INSERT INTO z(no, closed_at) VALUES (1, '2026-12-14 22:00:00')");  // pushed 0 by default
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("cloud")), "🌐 Uzaqdan nəzarət: hələ göndərilməyib\nGözləyir: 5" + PHONE_LINE);

  // The stored values are shortened for the card: the last push to "09:05 (14.12)", the last pull
  // to "07:30", and the long connection error to "internet yoxdur".
  a.store.set_meta("last_push", "2026-12-14 09:05:33");
  a.store.set_meta("push_err", "2026-12-15 07:59 İnternet yoxdur və ya sayt cavab vermir: timeout");
  a.store.set_meta("last_pull", "2026-12-15 07:30:10");
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("cloud")), "🌐 Uzaqdan nəzarət: son göndəriş 09:05 (14.12)\nGözləyir: 5  ·  internet yoxdur"
                             "\n📲 İnternetdən gələn satış: son 07:30" +
                                 PHONE_LINE);

  // The hosted edition dropped the token: the not-linked text alone.
  a.store.set_meta("site_token", "");
  screen().refresh();
  // The push, pull and error values are still stored, so the empty token alone decides that the
  // card shows this text.
  EXPECT_EQ(text(part<QLabel>("cloud")), NOT_LINKED);
}

TEST_F(StatusTest, BackupCardShowsTheLastCopyToTheMinute) {
  App& a = status_screen();
  a.store.set_meta("last_backup", "2026-12-14 18:05:12");
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("backups")), "Son nüsxə: 2026-12-14 18:05\nNüsxələr: " + a.store.backup_dir());
}

TEST_F(StatusTest, RefreshRunsEveryFourSecondsOnItsOneTimer) {
  App& a = status_screen();
  ASSERT_TRUE(part<QTimer>("refresh_timer")->isActive());
  // Adding a sale does not touch the screen; the card keeps its zeros until a pass reads the
  // database.
  add_sale("c000000000000001", now(), 7);
  EXPECT_EQ(text(part<QLabel>("today")), "0.00 ₼  ·  0 çek");  // nothing before the pass
  fire(part<QTimer>("refresh_timer"));
  EXPECT_EQ(text(part<QLabel>("today")), "7.00 ₼  ·  1 çek");
  EXPECT_TRUE(part<QTimer>("refresh_timer")->isActive());  // the pass armed the next one

  // An action's direct call rewrites at once and leaves one cycle, not two.
  add_sale("c000000000000002", now(), 3);
  // Two direct calls in a row would leave extra timers running if each call started a cycle of its
  // own. The count of active timers in the whole window shows that they share one.
  screen().refresh();
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("today")), "10.00 ₼  ·  2 çek");
  int active = 0;
  for (QTimer* t : a.findChildren<QTimer*>())
    if (t->isActive()) ++active;
  EXPECT_EQ(active, 2);  // the refresh timer and the address check
  EXPECT_EQ(part<QTimer>("refresh_timer")->interval(), 4000);
}

TEST_F(StatusTest, FailingPassShowsNothingWrongAndTheNextPassRuns) {
  App& a = status_screen();
  a.store.set_meta("last_backup", "2026-12-14 18:05:12");
  // One good pass first, so that the texts kept for comparison already include the stored backup
  // time.
  fire(part<QTimer>("refresh_timer"));
  const std::string takings = text(part<QLabel>("today")), backup = text(part<QLabel>("backups"));

  // The takings query fails: no text changes, nothing is reported, the cycle goes on.
  a.store.q("ALTER TABLE sales RENAME TO sales_away");
  // A newer backup time gives the pass something to show if it went on past the failed query. The
  // old text staying proves that the pass stops there.
  a.store.set_meta("last_backup", "2026-12-15 07:00:00");
  fire(part<QTimer>("refresh_timer"));
  EXPECT_EQ(text(part<QLabel>("today")), takings);
  EXPECT_EQ(text(part<QLabel>("backups")), backup);
  EXPECT_TRUE(part<QTimer>("refresh_timer")->isActive());

  // With the table back, the next timer pass catches up without any further help.
  a.store.q("ALTER TABLE sales_away RENAME TO sales");
  fire(part<QTimer>("refresh_timer"));
  EXPECT_EQ(text(part<QLabel>("backups")), "Son nüsxə: 2026-12-15 07:00\nNüsxələr: " + a.store.backup_dir());
}

// The cards are written in order, takings before cloud, backups and chip, and a failure ends the
// pass where it happens. Cards already written keep their new text; the later ones keep the old.
TEST_F(StatusTest, FailingCountKeepsTheCloudAndLaterTextsButNotTheEarlierOnes) {
  App& a = status_screen(/*running=*/false);
  a.store.set_meta("site_token", "tok");
  screen().refresh();
  const std::string cloud = text(part<QLabel>("cloud")), backup = text(part<QLabel>("backups"));

  // The waiting count reads this table. It is read even when the shop is not linked: the token is
  // emptied below, and the cloud text still does not change to the not-linked one.
  a.store.q("ALTER TABLE z RENAME TO z_away");  // the waiting count cannot be read
  add_sale("d000000000000001", now(), 12);
  a.store.set_meta("site_token", "");
  a.store.set_meta("last_backup", "2026-12-14 18:05:12");
  // A server now exists, so the chip would change to running if the pass got that far. It stays on
  // the stopped text until the next good pass.
  a.server = std::make_unique<Server>(a.store, 0);
  screen().refresh();
  EXPECT_EQ(text(part<QLabel>("today")), "12.00 ₼  ·  1 çek");  // read before the failure
  EXPECT_EQ(text(part<QLabel>("cloud")), cloud);
  EXPECT_EQ(text(part<QLabel>("backups")), backup);
  EXPECT_EQ(text(part<QLabel>("chip")), "● Dayanıb");
  EXPECT_TRUE(part<QTimer>("refresh_timer")->isActive());

  a.store.q("ALTER TABLE z_away RENAME TO z");
  fire(part<QTimer>("refresh_timer"));
  EXPECT_EQ(text(part<QLabel>("cloud")), NOT_LINKED);
  EXPECT_EQ(text(part<QLabel>("chip")), "● İşləyir");
}

TEST_F(StatusTest, CyclesEndWhenTheScreenIsGone) {
  App& a = status_screen();
  // QPointer turns null when its object is destroyed, so the timers can still be asked about after
  // clear; plain pointers would dangle.
  QPointer<QTimer> refresh = part<QTimer>("refresh_timer"), urls = part<QTimer>("urls_timer");
  ASSERT_TRUE(refresh->isActive() && urls->isActive());
  a.clear();
  // The cycles' timers went with the screen: no pass comes due any more.
  EXPECT_FALSE(refresh);
  EXPECT_FALSE(urls);
  // Looks through the timers left in the window, in case a cycle was carried on by one outside the
  // screen.
  for (QTimer* t : a.findChildren<QTimer*>()) EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
}

// ---- The phone address and its QR code.

TEST_F(StatusTest, StoppedServerShowsTheWaitingTextAndNoAddress) {
  status_screen(/*running=*/false);
  EXPECT_EQ(text(part<QLabel>("qr")), "📶\nŞəbəkə gözlənilir…\nKompüter Wi-Fi-a və ya kabelə qoşulan kimi\nQR kod burada görünəcək");
  EXPECT_EQ(part<QLabel>("qr")->palette().color(QPalette::WindowText), QColor(desktop::AMB));
  EXPECT_EQ(part<QLabel>("qr")->font().pixelSize(), 15);
  EXPECT_TRUE(part<QLabel>("qr")->font().bold());
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull());
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull()) << "no QR image held";
  // The address label is emptied too, so no address that cannot be reached stands under the
  // waiting text.
  EXPECT_EQ(text(part<QLabel>("url")), "");
  EXPECT_EQ(text(part<QLabel>("url_hint")), "Bu kompüterdə kassa: \"🖥 Kassanı aç\" — internet / Wi-Fi lazım deyil");
  EXPECT_TRUE(captions(part<QWidget>("url_buttons")).empty());
  EXPECT_EQ(address_checks, 0);  // no server, no addresses asked for
}

TEST_F(StatusTest, OneAddressIsTheQrCodeWithItsHintAndNoButtons) {
  // Set before the screen is built, because building it already asks for the addresses once.
  addresses = {"http://192.168.1.20:8790/"};
  status_screen();
  // The picture is decoded back to text, so the check covers what a phone would read and not just
  // that some image is shown.
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://192.168.1.20:8790/"});
  EXPECT_EQ(part<QLabel>("qr")->pixmap().size(), QSize(220, 220));
  // The label shows either a text or a picture; with the code drawn, the waiting text has to be
  // gone.
  EXPECT_EQ(text(part<QLabel>("qr")), "");
  EXPECT_EQ(text(part<QLabel>("url")), "http://192.168.1.20:8790/");
  EXPECT_EQ(text(part<QLabel>("url_hint")), "Telefon bu kompüterlə eyni Wi-Fi şəbəkəsində olmalıdır");
  // A single address leaves nothing to choose between, so no buttons are made.
  EXPECT_TRUE(captions(part<QWidget>("url_buttons")).empty());
}

TEST_F(StatusTest, FiveAddressesGiveButtonsForTheFirstFour) {
  addresses = {"http://192.168.1.20:8790/", "http://192.168.56.1:8790/", "http://10.0.0.7:8790/",
               "http://172.17.0.1:8790/", "http://100.101.5.6:8790/"};
  status_screen();
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{addresses[0]});
  EXPECT_EQ(text(part<QLabel>("url_hint")), "Telefon açmırsa — başqa ünvanı seçin (telefonla eyni Wi-Fi şəbəkəsi):");
  EXPECT_EQ(captions(part<QWidget>("url_buttons")),
            (std::vector<std::string>{"192.168.1.20:8790", "192.168.56.1:8790", "10.0.0.7:8790", "172.17.0.1:8790"}));
  for (QPushButton* b : part<QWidget>("url_buttons")->findChildren<QPushButton*>()) {
    EXPECT_EQ(b->height(), 26);
    EXPECT_EQ(b->font().pixelSize(), 11);
  }
}

TEST_F(StatusTest, AnAddressAppearingLaterReplacesTheWaitingText) {
  // The list is empty by default, so a server is there but has no address to offer; the card then
  // waits just as it does without a server.
  status_screen();  // the PC is not on a network yet
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull());
  fire(part<QTimer>("urls_timer"));
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull());

  addresses = {"http://192.168.1.20:8790/"};  // Wi-Fi connected
  fire(part<QTimer>("urls_timer"));
  EXPECT_EQ(decode(part<QLabel>("qr")), addresses);
  EXPECT_EQ(text(part<QLabel>("url")), addresses[0]);

  // The old address is still in the list, but second. No pick was stored, so the code follows the
  // first entry and not the one shown before.
  addresses = {"http://10.1.2.3:8790/", "http://192.168.1.20:8790/"};  // the PC's address changed
  fire(part<QTimer>("urls_timer"));
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.1.2.3:8790/"});
  EXPECT_TRUE(part<QTimer>("urls_timer")->isActive());

  // An emptied list is a change like any other: the picture and the address are taken away instead
  // of staying out of date.
  addresses.clear();  // network gone again
  fire(part<QTimer>("urls_timer"));
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull());
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull()) << "no QR image held";
  EXPECT_EQ(text(part<QLabel>("url")), "");
}

TEST_F(StatusTest, AnUnchangedListLeavesThePhoneCardAlone) {
  addresses = {"http://192.168.1.20:8790/", "http://10.0.0.7:8790/"};
  status_screen();
  // Held through QPointer, which turns null if the check deletes and rebuilds the buttons.
  QPointer<QPushButton> first = part<QWidget>("url_buttons")->findChildren<QPushButton*>().at(0);
  // A pixmap's cache key changes when it is replaced or drawn again, so an equal key later means
  // that the code was left untouched.
  const qint64 drawn = part<QLabel>("qr")->pixmap().cacheKey();
  fire(part<QTimer>("urls_timer"));
  fire(part<QTimer>("urls_timer"));
  // One check while the screen was built and two from the timer. The list is asked for each time,
  // and its comparison with the last one decides whether to redraw.
  EXPECT_EQ(address_checks, 3);  // asked afresh every time
  EXPECT_TRUE(first);            // the buttons were not rebuilt
  EXPECT_EQ(part<QLabel>("qr")->pixmap().cacheKey(), drawn);
}

TEST_F(StatusTest, PickRedrawsAtOnceAndIsKeptAcrossChecksAndRestarts) {
  addresses = {"http://192.168.1.20:8790/", "http://10.0.0.7:8790/"};
  App& a = status_screen();
  // The button at index 1 belongs to the second address, 10.0.0.7.
  part<QWidget>("url_buttons")->findChildren<QPushButton*>().at(1)->click();
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.0.0.7:8790/"});
  EXPECT_EQ(text(part<QLabel>("url")), "http://10.0.0.7:8790/");
  // The pick is stored under qr_url at the click itself, which is what lets it outlive the screen.
  EXPECT_EQ(a.store.meta("qr_url"), "http://10.0.0.7:8790/");
  EXPECT_EQ(captions(part<QWidget>("url_buttons")).size(), 2u);  // buttons and hint stay as they are

  // The check must not fall back to the first address, though the list still begins with
  // 192.168.1.20.
  fire(part<QTimer>("urls_timer"));  // unchanged list: the pick stays on screen
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.0.0.7:8790/"});

  // Next start of the program: the picked address first while it is offered.
  a.show_main();
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.0.0.7:8790/"});
}

TEST_F(StatusTest, StoredChoiceNoLongerOfferedGivesTheFirstAndIsKept) {
  addresses = {"http://192.168.1.20:8790/"};
  App& a = status_screen();
  // Stored behind the back of the screen already shown, so the screen is built again to read it.
  a.store.set_meta("qr_url", "http://10.0.0.7:8790/");
  a.show_main();
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://192.168.1.20:8790/"});
  // Falling back to the first address changes the display alone. Writing that address over the
  // choice would lose the pick for the time when its network returns.
  EXPECT_EQ(a.store.meta("qr_url"), "http://10.0.0.7:8790/");

  addresses = {"http://192.168.1.20:8790/", "http://10.0.0.7:8790/"};  // offered again
  // The list has changed, so the stored choice is looked up again and wins over the first entry.
  fire(part<QTimer>("urls_timer"));
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.0.0.7:8790/"});
}

TEST_F(StatusTest, FailingAddressCheckKeepsTheCardAndTheCycle) {
  addresses = {"http://192.168.1.20:8790/"};
  App& a = status_screen();
  // The error from the address source must not leave the timer's pass: the old code stays, and the
  // cycle is still armed for another try.
  a.context().addresses = [](const Server&) -> std::vector<std::string> { throw std::runtime_error("socket layer"); };
  fire(part<QTimer>("urls_timer"));
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://192.168.1.20:8790/"});
  EXPECT_TRUE(part<QTimer>("urls_timer")->isActive());

  // The stored choice cannot be read: the new list is drawn by the next check instead.
  a.context().addresses = [this](const Server&) { return addresses; };
  addresses = {"http://10.0.0.7:8790/"};
  // The stored choice lives in this table, so the check gets the new list but fails before it can
  // draw.
  a.store.q("ALTER TABLE meta RENAME TO meta_away");
  fire(part<QTimer>("urls_timer"));
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://192.168.1.20:8790/"});
  a.store.q("ALTER TABLE meta_away RENAME TO meta");
  // The list is the same as in the failed check. It is drawn now, so a list counts as known only
  // after it has been drawn; otherwise the comparison would find no change and the old code would
  // stay.
  fire(part<QTimer>("urls_timer"));
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.0.0.7:8790/"});
}

TEST_F(StatusTest, AnAddressTheEncoderRefusesShowsTheFailureTextWithTheAddress) {
  // The address has 7 + 3000 + 1 = 3008 characters. Lower-case letters need byte mode, where the
  // largest QR code holds 2953 bytes, so encoding is certain to fail.
  const std::string huge = "http://" + std::string(3000, 'k') + "/";
  addresses = {huge, "http://10.0.0.7:8790/"};
  status_screen();
  EXPECT_EQ(text(part<QLabel>("qr")), "(QR üçün libqrencode paketi lazımdır)");
  // The muted colour, where the waiting text uses the amber constant AMB, keeps the two states
  // apart.
  EXPECT_EQ(part<QLabel>("qr")->palette().color(QPalette::WindowText), QColor(desktop::MUT));
  EXPECT_TRUE(part<QLabel>("qr")->pixmap().isNull());
  // The address is still written out in full, so it can be typed by hand when there is no code.
  EXPECT_EQ(text(part<QLabel>("url")), huge);
  // The hint and buttons depend on how many addresses there are, not on whether the code could be
  // drawn, so the way to another address stays open.
  EXPECT_EQ(text(part<QLabel>("url_hint")), "Telefon açmırsa — başqa ünvanı seçin (telefonla eyni Wi-Fi şəbəkəsi):");

  screen().pick("http://10.0.0.7:8790/");  // a good address draws again
  EXPECT_EQ(decode(part<QLabel>("qr")), std::vector<std::string>{"http://10.0.0.7:8790/"});
}

}  // namespace
}  // namespace tovra::testing
