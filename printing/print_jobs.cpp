// The printer list and raw print jobs. Neither runs inside a transaction; the Store
// lock is held only to read the chosen printer, never while the spooler works or while
// waiting for the print lock.
#include <optional>

#include "common/api_error.h"
#include "common/base64.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/spooler.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

namespace {

constexpr size_t MAX_PRINT_BYTES = 3'000'000;
constexpr const char* DOC_NAME = "Velmora çek";

// Runs the steps of one job on an open connection. The document is ended whenever it
// was started and the printer closed whenever it was opened, also after a failure; a
// failing clean-up step is the failure reported.
void run_job(platform::SpoolerConnection& conn, const std::string& name, std::string_view data) {
  conn.open_printer(name);  // when this fails there is nothing to close
  std::optional<std::string> failure;
  auto attempt = [&](auto&& steps) {
    try {
      steps();
      return true;
    } catch (const platform::SpoolerError& e) {
      failure = e.what();
      return false;
    }
  };
  if (attempt([&] { conn.start_doc(DOC_NAME, "RAW"); })) {
    attempt([&] {
      conn.start_page();
      conn.write(data);
      conn.end_page();
    });
    attempt([&] { conn.end_doc(); });
  }
  attempt([&] { conn.close_printer(); });
  if (failure) throw platform::SpoolerError(*failure);
}

}  // namespace

platform::Spooler& Store::spooler() {
  if (deps_.spooler) return *deps_.spooler;
  return *platform::default_spooler();  // lives for the whole process
}

Json Store::printers() {
  Json names = Json::array();
  std::string def;
  try {
    auto conn = spooler().reach();
    for (auto& n : conn->enum_printers()) names.push_back(std::move(n));
    def = conn->default_printer();
  } catch (const platform::SpoolerError&) {
    // What was obtained before the failure stays: a list without default, or nothing.
  }
  Json r = Json::object();
  r["ok"] = true;
  r["printers"] = std::move(names);
  r["default"] = def;
  r["chosen"] = meta(meta_key::PRINTER);
  return r;
}

Json Store::print_raw(const Json& i) {
  const Json& dv = field(i, "data");
  std::optional<std::string> data = base64_decode_strict(truthy(dv) ? text_form(dv) : std::string());
  if (!data || data->empty() || data->size() > MAX_PRINT_BYTES) throw ApiError("Çek məlumatı səhvdir");

  std::string name = s(field(i, "printer"), 120);
  if (name.empty()) name = meta(meta_key::PRINTER);  // under the Store lock, before the print lock

  std::lock_guard job(print_lock_);
  platform::Spooler& sp = spooler();
  std::unique_ptr<platform::SpoolerConnection> conn;
  try {
    conn = sp.reach();
  } catch (const platform::SpoolerUnreachable&) {
    throw ApiError("Printer modulu (" + sp.component() + ") yoxdur");
  }
  try {
    if (name.empty()) name = conn->default_printer();
    run_job(*conn, name, *data);
  } catch (const platform::SpoolerError& e) {
    throw ApiError("\"" + name + "\" printerinə yazılmadı: " + e.what());
  }
  Json r = Json::object();
  r["ok"] = true;
  r["printer"] = name;
  return r;
}

// The dispatcher admits the caller under the lock and lets it go before these run.
Json Store::a_printers(const Json&, const Caller&) { return printers(); }

Json Store::a_print(const Json& i, const Caller&) { return print_raw(i); }

}  // namespace tovra
