#pragma once
// A spooler that records every call (with the connection that made it) and fails the
// calls it is told to fail, so that tests can see the exact order of a job's steps.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "store/store.h"

namespace tovra::testing {

// Store collaborators with `spooler` and the real defaults for the rest.
inline StoreDeps with_spooler(std::shared_ptr<platform::Spooler> spooler) {
  StoreDeps d;
  d.spooler = std::move(spooler);
  return d;
}

class FakeSpooler : public platform::Spooler {
 public:
  struct Call {
    int conn;          // 1 for the first connection reached, 2 for the next, ...
    std::string what;  // "reach", "enum", "default", "open Kassa", "start_doc Velmora çek RAW",
                       // "start_page", "write", "end_page", "end_doc", "close", "drop"
  };

  // Configuration; set before use.
  std::vector<std::string> names = {"Kassa", "Mətbəx"};
  std::optional<std::string> default_name = "Kassa";
  std::set<std::string> failing;  // step names ("open", "write", ...) that fail
  bool unreachable = false;
  // Runs inside each call, before it is recorded (for blocking or checking locks).
  std::function<void(const std::string& step)> on_call;

  std::string component() const override { return "fake"; }

  std::unique_ptr<platform::SpoolerConnection> reach() override;

  std::vector<Call> calls() const {
    std::lock_guard g(m_);
    return calls_;
  }
  // The steps of all connections, in order, without the connection numbers.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (auto& c : calls()) out.push_back(c.what);
    return out;
  }
  // The data of every write, in order.
  std::vector<std::string> written() const {
    std::lock_guard g(m_);
    return written_;
  }

 private:
  class Connection;
  void record(int conn, const std::string& step, const std::string& what, const std::string* data = nullptr);

  mutable std::mutex m_;
  std::vector<Call> calls_;
  std::vector<std::string> written_;
  int next_conn_ = 0;
};

class FakeSpooler::Connection : public platform::SpoolerConnection {
 public:
  Connection(FakeSpooler& f, int id) : f_(f), id_(id) {}
  ~Connection() override { f_.record(id_, "drop", "drop"); }

  std::vector<std::string> enum_printers() override {
    f_.record(id_, "enum", "enum");
    return f_.names;
  }
  std::string default_printer() override {
    f_.record(id_, "default", "default");
    if (!f_.default_name) throw platform::SpoolerError("no default printer");
    return *f_.default_name;
  }
  void open_printer(const std::string& name) override { f_.record(id_, "open", "open " + name); }
  void start_doc(const std::string& doc, const std::string& type) override {
    f_.record(id_, "start_doc", "start_doc " + doc + " " + type);
  }
  void start_page() override { f_.record(id_, "start_page", "start_page"); }
  void write(std::string_view data) override {
    std::string copy(data);
    f_.record(id_, "write", "write", &copy);
  }
  void end_page() override { f_.record(id_, "end_page", "end_page"); }
  void end_doc() override { f_.record(id_, "end_doc", "end_doc"); }
  void close_printer() override { f_.record(id_, "close", "close"); }

 private:
  FakeSpooler& f_;
  int id_;
};

inline std::unique_ptr<platform::SpoolerConnection> FakeSpooler::reach() {
  int id;
  {
    std::lock_guard g(m_);
    id = ++next_conn_;
  }
  record(id, "reach", "reach");
  if (unreachable) throw platform::SpoolerUnreachable("fake spooler is off");
  return std::make_unique<Connection>(*this, id);
}

// Records the call, then fails it when its step is in `failing`.
inline void FakeSpooler::record(int conn, const std::string& step, const std::string& what,
                                const std::string* data) {
  if (on_call) on_call(step);
  {
    std::lock_guard g(m_);
    calls_.push_back({conn, what});
    if (data) written_.push_back(*data);
  }
  if (step != "reach" && step != "drop" && failing.count(step))
    throw platform::SpoolerError(step + " failed");
}

}  // namespace tovra::testing
