// Starting a program detached: its arguments one by one, no descriptor of ours, nobody
// waiting for it; and the Windows command line that carries the same arguments.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Detached : public ::testing::Test {
 protected:
  void SetUp() override {
    prog = dir.path() / "prog";
    out = dir.path() / "out";
    std::ofstream(prog) << "#!/bin/sh\n"
                        << "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                        << "  echo ppid=$PPID\n"
                        << "  ls /proc/$$/fd | tr '\\n' ' '; echo\n"
                        << "  readlink /proc/$$/fd/0; } > " << out.string() << ".tmp\n"
                        << "mv " << out.string() << ".tmp " << out.string() << "\n";
    fs::permissions(prog, fs::perms::owner_all);
  }
  std::string result() {
    for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream f(out);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  TempDir dir;
  fs::path prog, out;
};

TEST_F(Detached, PassesEachArgumentAsOneAndKeepsNothingOfOurs) {
  // A descriptor without close-on-exec, as a library might leave one.
  int fd = ::open(prog.c_str(), O_RDONLY);
  ASSERT_GE(fd, 3);
  platform::start_detached({prog.string(), "--kiosk-printing", "--user-data-dir=/a b/brauzer", "x\"y", ""});
  ::close(fd);
  std::string r = result();
  EXPECT_EQ(r.substr(0, r.find("ppid=")), "[--kiosk-printing]\n[--user-data-dir=/a b/brauzer]\n[x\"y]\n[]\n");
  EXPECT_EQ(r.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << "not our child: " << r;
  // The shell keeps the script open on a descriptor of its own (10 for dash); ours
  // would be `fd`.
  EXPECT_EQ(r.find(" " + std::to_string(fd) + " "), std::string::npos) << r;
  EXPECT_NE(r.find("/dev/null"), std::string::npos) << "standard input on /dev/null: " << r;
}

TEST_F(Detached, ProgramThatCannotStartIsTheCallersError) {
  struct Case {
    fs::path program;
    int error;
  };
  std::ofstream(dir.path() / "plain") << "not a program";
  for (const Case& c : {Case{dir.path() / "missing", ENOENT}, Case{dir.path() / "plain", EACCES}}) {
    try {
      platform::start_detached({c.program.string(), "--app=x"});
      ADD_FAILURE() << c.program << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.program;
    }
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhereTheArgumentNeedsIt) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  for (const Case& c : {
           Case{{"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "--kiosk-printing",
                 "--user-data-dir=C:\\Velmora\\Tovra\\brauzer", "--app=http://localhost:8790/"},
                "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --kiosk-printing "
                "--user-data-dir=C:\\Velmora\\Tovra\\brauzer --app=http://localhost:8790/"},
           Case{{"a.exe", "--user-data-dir=C:\\My Shop\\brauzer"}, "a.exe \"--user-data-dir=C:\\My Shop\\brauzer\""},
           Case{{"a.exe", ""}, "a.exe \"\""},
           Case{{"a.exe", "say \"hi\""}, "a.exe \"say \\\"hi\\\"\""},
           Case{{"a.exe", "C:\\dir with blank\\"}, "a.exe \"C:\\dir with blank\\\\\""},
           Case{{"a.exe", "a\\\\\"b"}, "a.exe \"a\\\\\\\\\\\"b\""},
           Case{{"a.exe", "tab\there"}, "a.exe \"tab\there\""},
           Case{{"a.exe", "C:\\no\\blank\\"}, "a.exe C:\\no\\blank\\"},
       }) {
    EXPECT_EQ(platform::windows_command_line(c.argv), c.line);
  }
}

}  // namespace
}  // namespace tovra::testing
