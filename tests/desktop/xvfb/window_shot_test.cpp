// The real program on a real X server (Xvfb): a screenshot of its first window shows the
// dark window of 880 × 620 with a card in it. A second copy without a browser on PATH
// asks the desktop shell (xdg-open) to open the till.
#include <fcntl.h>
#include <unistd.h>

#include <QImage>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "tests/desktop/desktop_support.h"
#include "tests/server/server_fixture.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window background and the card, as the palette gives them.
constexpr QRgb BG = 0xff0b0f0d, CARD = 0xff141b17;

class OnXServer : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Xvfb writes the display number it took to the descriptor given by -displayfd.
    xvfb = std::make_unique<Child>(spawn(
        "/usr/bin/Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        {}, fds[1]));
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (install xvfb)";
    display = ":" + number;
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
  }
  std::map<std::string, std::string> env(const std::string& path) const {
    return {{"DISPLAY", display},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QX_TOVRA_DIR", (dir.path() / "shop" / "data").string()},
            {"PATH", path},
            {"HOME", (dir.path() / "home").string()},
            {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_DATA_HOME", ""},
            {"XDG_CURRENT_DESKTOP", ""},
            {"BROWSER", ""},
            {"DEFAULT_BROWSER", ""}};
  }
  // The whole screen, through ImageMagick.
  QImage screenshot() {
    const fs::path file = dir.path() / "screen.png";
    Child shot = spawn("/usr/bin/import", {"-display", display, "-window", "root", file.string()}, {});
    if (shot.wait(20s) != 0) return {};
    return QImage(QString::fromStdString(file.string()));
  }
  // The bounding box of the pixels of colour `rgb`.
  static QRect box_of(const QImage& img, QRgb rgb) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) == rgb) box |= QRect(x, y, 1, 1);
    return box;
  }
  static int count_of(const QImage& img, const QRect& in, QRgb rgb) {
    int n = 0;
    for (int y = in.top(); y <= in.bottom(); ++y)
      for (int x = in.left(); x <= in.right(); ++x) n += img.pixel(x, y) == rgb;
    return n;
  }

  TempDir dir;
  std::unique_ptr<Child> xvfb;
  std::string display;
};

TEST_F(OnXServer, FirstStartShowsTheDarkWindowOf880By620) {
  Child program = spawn(QX_TOVRA_BIN, {}, env("/usr/bin:/bin"));
  QImage img;
  QRect window;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    img = screenshot();
    if (!img.isNull()) window = box_of(img, BG);
    if (window.size() == QSize(880, 620)) break;
    ASSERT_FALSE(program.wait(0ms)) << "the program ended";
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(window.size(), QSize(880, 620));
  // Not blank: the card of the set-up screen lies inside, with something drawn on it.
  QRect card = box_of(img, CARD);
  EXPECT_TRUE(window.contains(card)) << "card " << card.x() << "," << card.y();
  EXPECT_GT(card.width(), 300);
  EXPECT_GT(count_of(img, window, BG), 880 * 620 / 4);
  int other = 0;
  for (int y = card.top(); y <= card.bottom(); ++y)
    for (int x = card.left(); x <= card.right(); ++x) other += img.pixel(x, y) != CARD && img.pixel(x, y) != BG;
  EXPECT_GT(other, 50) << "text and border on the card";
}

TEST_F(OnXServer, SecondCopyWithoutABrowserAsksTheShellAndMakesNoProfileFolder) {
  // Port 8790 answers: any listener makes the start a second copy.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address_v4("0.0.0.0"), 8790});
  const fs::path bin = dir.path() / "bin", record = dir.path() / "opened";
  write_script((bin / "xdg-open").string(), "printf '%s\\n' \"$@\" > " + record.string() + ".tmp && /bin/mv " +
                                                record.string() + ".tmp " + record.string());
  Child second = spawn(QX_TOVRA_BIN, {}, env(bin.string()));
  EXPECT_EQ(second.wait(20s), 0);
  std::optional<std::string> opened;
  for (int i = 0; i < 1000 && !(opened = read_text(record.string())); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(opened) << "the shell was not asked";
  EXPECT_EQ(*opened, "http://localhost:8790/\n");
  EXPECT_FALSE(fs::exists(dir.path() / "shop" / "brauzer"));
}

}  // namespace
}  // namespace tovra::testing
