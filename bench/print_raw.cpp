// Measures the till's side of a raw print job apart from the spooler: strict Base64
// decoding of the largest allowed job (3,000,000 bytes) and a whole `print_raw` call
// on a spooler that takes the bytes and does nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/base64.h"
#include "platform/spooler.h"
#include "store/store.h"

namespace {

// Times two things over 20 calls each: decoding a 3,000,000-byte text, and handing the same text
// to a Store whose spooler is swapped for a null one. The Store gets its connections from
// `NullSpooler::reach`, and those only add up the bytes written to them. That sum, and the count
// of decodes with the right size, decide the exit status, so a run that lost data does not pass as
// a fast one.
class NullConnection : public tovra::platform::SpoolerConnection {
 public:
  std::vector<std::string> enum_printers() override { return {"Kassa"}; }
  std::string default_printer() override { return "Kassa"; }
  void open_printer(const std::string&) override {}
  void start_doc(const std::string&, const std::string&) override {}
  void start_page() override {}
  void write(std::string_view data) override { total += data.size(); }
  void end_page() override {}
  void end_doc() override {}
  void close_printer() override {}
  // Shared by all connections, because `reach` makes a new one on each call and `main` needs the
  // sum after they are gone.
  static inline size_t total = 0;
};

class NullSpooler : public tovra::platform::Spooler {
 public:
  std::string component() const override { return "null"; }
  std::unique_ptr<tovra::platform::SpoolerConnection> reach() override {
    return std::make_unique<NullConnection>();
  }
};

template <class F>
double ms_per_call(int rounds, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < rounds; ++k) f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "tovra-bench-print";
  fs::remove_all(dir);
  setenv("QX_TOVRA_DIR", dir.c_str(), 1);

  std::string bytes(3'000'000, '\0');
  // 131 and 251 have no common factor, so the bytes run through all values from 0 to 250 before
  // repeating: 0, 131, 11, and so on.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 % 251);
  const std::string text = tovra::base64_encode(bytes);
  const int rounds = 20;

  size_t ok = 0;
  double decode = ms_per_call(rounds, [&] { ok += tovra::base64_decode_strict(text)->size() == bytes.size(); });

  tovra::StoreDeps deps;
  deps.spooler = std::make_shared<NullSpooler>();
  tovra::Store st("", deps);
  const tovra::Json req = {{"data", text}, {"printer", "Kassa"}};
  double job = ms_per_call(rounds, [&] { st.print_raw(req); });

  std::printf("base64_decode_strict, 3,000,000 bytes: %.2f ms per call\n", decode);
  std::printf("print_raw, 3,000,000 bytes, null spooler: %.2f ms per call\n", job);
  fs::remove_all(dir);
  // The sum must be 20 x 3,000,000 = 60,000,000 bytes, however the job is split into writes.
  return ok == static_cast<size_t>(rounds) && NullConnection::total == bytes.size() * rounds ? 0 : 1;
}
