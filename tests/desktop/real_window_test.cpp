// The configured program in a real X server (Xvfb): its screenshot, read with zbarimg,
// holds the phone address of the running server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/server.h"
#include "tests/seed/seed.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Port8790RealWindow : public SandboxTest {};

TEST_F(Port8790RealWindow, ScreenshotHoldsTheAddressTheServerGivesFirstOrThePickedOne) {
  std::vector<std::string> urls;
  {
    Store& st = store();
    seed::seed_shop(st, ShopSeed{});
    urls = Server(st, PORT).urls();  // the list the window's server gives; nothing is bound here
    if (urls.size() > 1) st.set_meta("qr_url", urls[1]);
  }
  store_.reset();
  if (urls.empty()) GTEST_SKIP() << "this machine has no address for phones";
  const std::string expected = urls.size() > 1 ? urls[1] : urls[0];

  const auto shot = dir_->path() / "shot.png", seen = dir_->path() / "seen.txt";
  // The program is started as an owner starts it; the screen is photographed until the
  // code can be read (the window needs a moment to come up), at most about 20 s.
  const std::string script =
      "QT_QPA_PLATFORM=xcb " + quoted(QX_TOVRA_BIN) + " & pid=$!; " +
      "for i in $(seq 1 100); do sleep 0.2; "
      "import -window root " + quoted(shot.string()) + " 2>/dev/null && "
      "zbarimg -q --raw -Sdisable -Sqrcode.enable " + quoted(shot.string()) + " > " + quoted(seen.string()) +
      " 2>/dev/null && break; done; kill $pid; wait $pid 2>/dev/null; true";
  const std::string cmd = "xvfb-run -a -s '-screen 0 1280x800x24' sh -c " + quoted(script);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(read_all(seen), expected + "\n");
  EXPECT_EQ(expected.rfind("http://127.", 0), std::string::npos);  // never the loopback address
}

}  // namespace
}  // namespace tovra::testing
