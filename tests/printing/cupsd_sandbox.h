#pragma once
// A private CUPS scheduler for one test: its own configuration, spool and logs in a
// temporary folder, reached only through a domain socket that CUPS_SERVER names. The
// scheduler runs as root and its backends as user lp; it is stopped when this object
// ends, and also when the test process dies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture.h"

namespace tovra::testing {

class CupsdSandbox {
 public:
  static constexpr const char* CUPSD = "/usr/sbin/cupsd";
  static bool installed();

  // `extra_conf`: further lines for cupsd.conf.
  explicit CupsdSandbox(const std::string& extra_conf = "");
  ~CupsdSandbox();
  CupsdSandbox(const CupsdSandbox&) = delete;
  CupsdSandbox& operator=(const CupsdSandbox&) = delete;

  // Starts the scheduler and points this process's CUPS clients at it; throws with the
  // scheduler's log when it does not come up.
  void start();
  // Stops it (SIGTERM, then SIGKILL after 5 s) and waits for it; safe to call twice.
  void stop();

  // Adds an enabled raw queue (no driver) sending to `device_uri`; `accepting` false
  // makes it refuse new jobs.
  void add_raw_queue(const std::string& name, const std::string& device_uri, bool accepting = true);
  void set_default(const std::string& name);
  // Jobs not yet completed, cancelled or aborted.
  int active_jobs();
  std::string error_log() const;
  std::string socket() const { return (dir_.path() / "cups.sock").string(); }

 private:
  void admin(void* request, const char* what);

  TempDir dir_;
  int pid_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;  // restored at the end
};

// The fixture `Base` with a private scheduler, `cupsd`, started after Base's SetUp and
// stopped after Base's TearDown, so that whatever holds a CUPS spooler lets it go first.
// Skips the test where cupsd is not installed; fails it unless it runs as root.
template <class Base>
class WithCupsd : public Base {
 protected:
  void SetUp() override {
    if (!CupsdSandbox::installed())
      GTEST_SKIP() << "cupsd is not installed (Debian packages cups and cups-daemon)";
    ASSERT_EQ(geteuid(), 0u) << "cupsd runs as root with User lp; run the CUPS tests as root";
    Base::SetUp();
    cupsd = std::make_unique<CupsdSandbox>();
    cupsd->start();
  }
  void TearDown() override {
    Base::TearDown();
    cupsd.reset();
  }

  std::unique_ptr<CupsdSandbox> cupsd;
};

}  // namespace tovra::testing
