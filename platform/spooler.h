#pragma once
// The print spooler as a platform service: the list of printers, the default printer
// and raw print jobs. CUPS serves it on Linux, winspool on Windows; tests pass fakes.
//
// The steps of a job are exposed one by one so that the caller decides the clean-up
// order: end the document whenever it was started, close the printer whenever it was
// opened, also after a failure.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::platform {

// A failing spooler call; what() is the spooler's own text.
class SpoolerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The spooler cannot be reached at all.
class SpoolerUnreachable : public SpoolerError {
 public:
  using SpoolerError::SpoolerError;
};

// One conversation with the spooler: a listing, or one job on one printer. Not shared
// between threads. Destroying it closes whatever is still open (a backstop: callers
// end the document and close the printer themselves).
class SpoolerConnection {
 public:
  virtual ~SpoolerConnection() = default;

  // Names of the local and connected printers, in the spooler's own order.
  virtual std::vector<std::string> enum_printers() = 0;
  // The user's default printer; fails when there is none.
  virtual std::string default_printer() = 0;

  // Fails for a name the spooler does not know; nothing needs closing then.
  virtual void open_printer(const std::string& name) = 0;
  // Starts one document on the open printer (no output file).
  virtual void start_doc(const std::string& doc_name, const std::string& data_type) = 0;
  virtual void start_page() = 0;
  // All of the data in one call.
  virtual void write(std::string_view data) = 0;
  virtual void end_page() = 0;
  // Ends the document and waits until the job has printed; a job that cannot print in
  // time is withdrawn and fails, saying why.
  virtual void end_doc() = 0;
  virtual void close_printer() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // The component through which the spooler is reached, named in the message shown
  // when it cannot be reached.
  virtual std::string component() const = 0;
  // Reaches the spooler; throws SpoolerUnreachable when that is impossible. Safe to
  // call from any thread.
  virtual std::unique_ptr<SpoolerConnection> reach() = 0;
};

// "20 s", "0.2 s": a job's time limit as the failure names it.
std::string seconds_text(std::chrono::milliseconds ms);

// A new spooler of this platform (CUPS on Linux, winspool on Windows).
std::shared_ptr<Spooler> make_default_spooler();

// The process's one platform spooler, made on first use (thread-safe).
std::shared_ptr<Spooler> default_spooler();

}  // namespace tovra::platform
