// Measures the product list and the boot reply of a full catalogue (1,000 active
// products): time per call and reply size, directly and through the API entry.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "common/hashing.h"
#include "common/json_text.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using tovra::Json;

// Seeds one store with staff and a full catalogue by direct SQL, then times four cases on it: the
// list as objects, the list as text, the boot reply as text, and boot through the API entry with a
// session token. Each case is a lambda handed to the timing helper, and it leaves its size in a
// variable of main that is printed after all the runs. The exit code turns 1 if an API call
// answers anything but 200.
double ms_per_call(int rounds, const std::function<void()>& f) {
  f();  // warm the statement cache
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < rounds; ++k) f();
  auto t1 = std::chrono::steady_clock::now();
  // The warm-up call lies before t0: with 200 rounds f runs 201 times, and the time of 200 is
  // divided by 200.
  return std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
}

// A catalogue like a real shop's: Azerbaijani names, categories, barcodes, prices with
// cents, some descriptions and translations, a few photos.
void fill(tovra::Store& st) {
  const char* cats[] = {"İçkilər", "Dönər", "Pizza", "Şirniyyat", "Salatlar", "Qəlyanaltı"};
  const char* words[] = {"Toyuq", "Ət", "Pendirli", "Acılı", "Böyük", "Kiçik", "Ailəvi", "Xüsusi"};
  std::mt19937 rnd(7);
  // One transaction around all the inserts; otherwise each row would be committed on its own.
  st.q("BEGIN");
  for (int k = 1; k <= tovra::MAX_PRODUCTS; ++k) {
    std::string name = std::string(words[rnd() % 8]) + " " + words[rnd() % 8] + " " + std::to_string(k);
    bool rich = k % 3 == 0;
    // Prices run from 0.50 to 20.49 and costs from 0.00 to 9.99. Product 15, for example, gets
    // category "Şirniyyat", barcode 4760000000015, a description, translations and a photo name,
    // but is not quick.
    st.q("INSERT INTO products(name, price, cost, category, barcode, unit, stock, quick, pos, descr, photo, "
         "name_ru, name_en, updated_at) VALUES (?, ?, ?, ?, ?, 'ədəd', ?, ?, ?, ?, ?, ?, ?, '2025-03-01 10:00:00')",
         {name, (rnd() % 2000) / 100.0 + 0.5, (rnd() % 1000) / 100.0, cats[k % 6], std::to_string(4760000000000LL + k),
          static_cast<double>(rnd() % 200), k % 4 == 0 ? 1 : 0, k, rich ? "Təzə tərəvəz və xüsusi sous ilə" : "",
          k % 5 == 0 ? "1_" + std::to_string(k) + "_0a1b2c3d.jpg" : "", rich ? "Курица" : "", rich ? "Chicken" : ""});
  }
  st.q("COMMIT");
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("tovra-bench-" + std::to_string(std::random_device{}()));
  setenv("QX_TOVRA_DIR", dir.c_str(), 1);
  int rc = 0;
  {
    // The enclosing block destroys the Store before its directory is removed.
    tovra::Store st;
    // The same salt goes into the meta table and into each PIN hash below, so the two must change
    // together.
    const std::string salt = "0a1b2c3d4e5f6071";
    st.set_meta(tovra::meta_key::PHONE, "994501234567");
    st.set_meta(tovra::meta_key::BIZ, "Dadlı Künc");
    st.set_meta(tovra::meta_key::SALT, salt);
    st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES ('Aysel', 'owner', ?, '2025-03-01 10:00:00')",
         {tovra::pin_hash(salt, "1111")});
    for (int k = 0; k < 8; ++k)
      st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES (?, 'kassir', ?, '2025-03-01 10:00:00')",
           {"Kassir " + std::to_string(k), tovra::pin_hash(salt, "2222")});
    fill(st);
    std::string token = open_session(st, "bench", "127.0.0.1");
    tovra::Headers h = {{"x-token", token}};

    const int rounds = 200;
    size_t list_bytes = 0, boot_bytes = 0, api_bytes = 0;
    // This size is that of the list itself, not of its text; the next measurement overwrites it
    // with the byte count that is printed.
    double list_ms = ms_per_call(rounds, [&] { list_bytes = st.product_list().size(); });
    double list_text_ms = ms_per_call(rounds, [&] { list_bytes = tovra::json_text(st.product_list()).size(); });
    double boot_ms = ms_per_call(rounds, [&] { boot_bytes = tovra::json_text(st.boot()).size(); });
    double api_ms = ms_per_call(rounds, [&] {
      auto [status, reply] = st.api(Json{{"a", "boot"}}, h, "127.0.0.1");
      // The status is checked in the warm-up call too, and one failure is enough to set the exit
      // code.
      if (status != 200) rc = 1;
      api_bytes = tovra::json_text(reply).size();
    });
    std::printf("catalogue of %d active products, %d rounds each\n", tovra::MAX_PRODUCTS, rounds);
    std::printf("product_list (objects only):      %7.3f ms per call\n", list_ms);
    std::printf("product_list + JSON text:         %7.3f ms per call, %zu bytes\n", list_text_ms, list_bytes);
    std::printf("boot reply + JSON text:           %7.3f ms per call, %zu bytes\n", boot_ms, boot_bytes);
    std::printf("API \"boot\" (session, tx) + text: %7.3f ms per call, %zu bytes\n", api_ms, api_bytes);
  }
  // With an error code passed in, a failed clean-up does not throw and leaves the exit code as the
  // measurements set it.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
