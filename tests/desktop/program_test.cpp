// The real program started as a second copy: it opens the till in the browser found on
// PATH (a fake that records its arguments) or, with "--gizli", does nothing, and ends.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "platform/closing_lock.h"
#include "tests/desktop/desktop_support.h"
#include "tests/server/server_fixture.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SecondCopy : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    root = dir_->path();
    data = root / "shop" / "data";
    setenv("QX_TOVRA_DIR", data.c_str(), 1);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    // The fake browser writes one argument a line, and whether descriptor 7 reached it.
    write_script((root / "bin" / "chromium").string(),
                 "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; if [ -e /proc/$$/fd/7 ]; then echo fd7; fi; } > " +
                     (root / "args.tmp").string() + " && /bin/mv " + (root / "args.tmp").string() + " " +
                     (root / "args").string());
  }
  std::map<std::string, std::string> env() const {
    return {{"QX_TOVRA_DIR", data.string()},     {"PATH", (root / "bin").string()},
            {"QT_QPA_PLATFORM", "offscreen"},    {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"HOME", (root / "home").string()},  {"XDG_CONFIG_HOME", ""},
            {"XDG_DATA_HOME", ""}};
  }
  // Runs the program to its end; its exit status.
  int run(const std::vector<std::string>& args, int keep_fd = -1) {
    Child c = spawn(QX_TOVRA_BIN, args, env(), keep_fd);
    auto rc = c.wait(20s);
    if (!rc) c.kill();
    return rc.value_or(-1);
  }
  std::optional<std::string> browser_args(std::chrono::milliseconds wait = 10s) {
    std::optional<std::string> text;
    auto end = std::chrono::steady_clock::now() + wait;
    while (!(text = read_text((root / "args").string())) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    return text;
  }

  fs::path root, data;
};

TEST_F(SecondCopy, OpensTheTillInAnAppWindowAndLeavesTheServingCopyAlone) {
  seed::seed_shop(store(), {});
  store_.reset();
  Child first = spawn(QX_TOVRA_BIN, {}, env());
  ASSERT_TRUE(wait_until([] { return ping_ok(); }, 20s)) << "the first copy serves";

  // A descriptor the second copy inherits must not reach the browser.
  int fd = ::open((root / "inherited").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  if (fd != 7) {
    ASSERT_EQ(::dup3(fd, 7, O_CLOEXEC), 7);
    ::close(fd);
  }
  Child check = spawn("/bin/sh", {"-c", "[ -e /proc/$$/fd/7 ]"}, {}, 7);
  ASSERT_EQ(check.wait(10s), 0) << "the program started by the test holds descriptor 7";
  EXPECT_EQ(run({}, 7), 0);
  ::close(7);

  auto args = browser_args();
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, "--kiosk-printing\n--user-data-dir=" + (root / "shop" / "brauzer").string() +
                       "\n--app=http://localhost:8790/\n");
  EXPECT_TRUE(fs::is_directory(root / "shop" / "brauzer"));
  EXPECT_TRUE(ping_ok()) << "the serving copy is untouched";
  EXPECT_FALSE(first.wait(0ms));
}

// Holds 0.0.0.0:8790 as any other program could: every start is then a second copy.
struct PortHolder {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address_v4("0.0.0.0"), 8790}};
};

TEST_F(SecondCopy, OnlyTheExactFlagMakesAHiddenStart) {
  PortHolder holder;
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  for (const Case& c : {Case{{"--gizli"}, true}, Case{{"x", "--gizli"}, true}, Case{{"--gizli", "--gizli"}, true},
                        Case{{"--GIZLI"}, false}, Case{{"-gizli"}, false}, Case{{"--gizli=1"}, false},
                        Case{{" --gizli"}, false}, Case{{}, false}}) {
    std::string name = c.args.empty() ? "(none)" : c.args.back();
    fs::remove_all(root / "shop");
    fs::remove(root / "args");
    EXPECT_EQ(run(c.args), 0) << name;
    // The profile folder is made before the browser starts, so its absence is final.
    EXPECT_EQ(fs::exists(root / "shop" / "brauzer"), !c.hidden) << name;
    if (!c.hidden) {
      EXPECT_TRUE(browser_args()) << name;
    }
  }
  EXPECT_FALSE(fs::exists(root / "shop" / "data" / "tovra.db")) << "a second copy opens no database";
}

TEST_F(SecondCopy, ATillThatCannotBeOpenedEndsWithStatusOneAndOneLine) {
  PortHolder holder;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string names;  // what the message names
  } cases[] = {
      {"the profile folder cannot be made",
       [&] {
         fs::create_directories(root / "shop");
         std::ofstream(root / "shop" / "brauzer") << "a file where the folder belongs";
       },
       (root / "shop" / "brauzer").string()},
      {"the browser cannot be started",
       [&] {
         // An executable file on PATH whose interpreter does not exist.
         std::ofstream(root / "bin" / "chromium") << "#!/no/such/interpreter\n";
         fs::permissions(root / "bin" / "chromium", fs::perms::owner_all);
       },
       (root / "bin" / "chromium").string()},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "shop");
    c.arrange();
    const fs::path err = root / "stderr";
    Child copy = spawn("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", QX_TOVRA_BIN, err.string()}, env());
    auto rc = copy.wait(20s);
    EXPECT_EQ(rc, std::optional<int>(1)) << c.what << ": no abort, no core dump";
    const std::string text = read_text(err.string()).value_or("");
    EXPECT_EQ(text.rfind("qx_tovra: kassa açılmadı: ", 0), 0u) << c.what << ": " << text;
    EXPECT_NE(text.find(c.names), std::string::npos) << c.what << ": " << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << c.what << ": one line: " << text;
  }
}

// What a process holds open, as the paths its descriptors name.
std::vector<std::string> open_files(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    fs::path target = fs::read_symlink(e.path(), link_ec);
    if (!link_ec) out.push_back(target.string());
  }
  return out;
}
bool holds(int pid, const fs::path& file) {
  auto files = open_files(pid);
  return std::find(files.begin(), files.end(), file.string()) != files.end();
}

TEST_F(SecondCopy, AStartWhileACopyIsClosingOpensTheDatabaseOnlyOnceItIsClosed) {
  seed::seed_shop(store(), {});
  store_.reset();
  // A copy in its close: the port is already free, its mark still held.
  std::optional<platform::ClosingLock> closing(std::in_place, (data / "tovra.closing").string());
  Child next = spawn(QX_TOVRA_BIN, {}, env());
  ASSERT_TRUE(wait_until([&] { return holds(next.pid, data / "tovra.closing"); }, 20s)) << "the start waits";
  pump(300ms);
  EXPECT_FALSE(holds(next.pid, data / "tovra.db")) << "no second writer while the first closes";
  EXPECT_FALSE(ping_ok());
  EXPECT_FALSE(next.wait(0ms)) << "still waiting, not ended";

  closing.reset();  // the first copy has closed its database and ended
  EXPECT_TRUE(wait_until([] { return ping_ok(); }, 20s)) << "the new start serves";
  EXPECT_TRUE(holds(next.pid, data / "tovra.db"));
}

}  // namespace
}  // namespace tovra::testing
