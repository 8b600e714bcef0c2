#pragma once
// The CUPS spooler (Linux). The server is the one libcups names: CUPS_SERVER, the
// client configuration, else the local scheduler.
#include <chrono>
#include <memory>

#include "platform/spooler.h"

namespace tovra::platform {

struct CupsOptions {
  // How long a submitted job may take to be printed before it is withdrawn and the
  // job reported as failed. The scheduler accepts a job at once even when the printer
  // is off; only its outcome tells whether the receipt came out.
  std::chrono::milliseconds job_timeout{std::chrono::seconds(20)};
  // Time allowed for reaching the scheduler.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
};

std::shared_ptr<Spooler> make_cups_spooler(CupsOptions options = {});

}  // namespace tovra::platform
