// How long a till waits behind the Store's own slow work, three runs each:
//   logins    22 devices log in at once; a till uploads a sale every 20 ms meanwhile:
//             the till's worst wait and when the last log-in answered
//   uploads   uploads of 300 sales with random ids to a shop of N MB (default 200): p50,
//             p99 and the worst upload
//   attempts  a failed log-in (wrong phone, nothing hashed) on a fresh shop and after a
//             spray of a million failed log-ins
// Usage: bench_store_locks logins|uploads|attempts [MB]. Run under taskset to name the cores.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/store.h"

namespace fs = std::filesystem;
using tovra::Headers;
using tovra::Json;
using tovra::Store;
using tovra::bench::Figures;
using tovra::bench::ms_since;
using tovra::bench::Steady;

namespace {

constexpr const char* PHONE = "0501234567";
constexpr const char* PASS = "bench-pass";

// A fresh shop in its own folder; the folder goes with it.
struct Shop {
  fs::path dir;
  std::unique_ptr<Store> st;
  Headers till;
  Shop() {
    dir = fs::temp_directory_path() / ("tovra-bench-locks-" + tovra::random_hex(6));
    setenv("QX_TOVRA_DIR", dir.c_str(), 1);
    st = std::make_unique<Store>();
    st->setup_local("Bench Dönər", "Əli", PHONE, PASS, "1234");
    for (int p = 1; p <= 30; ++p)
      st->q("INSERT INTO products(name, price, updated_at) VALUES (?, 2.5, '2025-01-01 00:00:00')",
            {"Mal " + std::to_string(p)});
    till = Headers{{"x-token", tovra::open_session(*st, "till", "10.0.0.1")}};
  }
  ~Shop() {
    st.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::string random_id(std::mt19937_64& rng) {
  char b[32];
  std::snprintf(b, sizeof b, "t%016llx", static_cast<unsigned long long>(rng()));
  return b;
}

Json sales(std::mt19937_64& rng, int n) {
  Json out = Json::array();
  for (int k = 0; k < n; ++k) {
    Json items = Json::array();
    for (int l = 0; l < 3; ++l)
      items.push_back(Json{{"p", 1 + (k + l) % 30}, {"q", 1}, {"pr", 2.5}, {"n", "Mal " + std::to_string(l)}});
    out.push_back(Json{{"id", random_id(rng)}, {"at", "2025-03-10 08:00:00"}, {"m", "nagd"}, {"items", items}});
  }
  return out;
}

bool upload(Shop& shop, std::mt19937_64& rng, int n) {
  auto [code, r] = shop.st->api(Json{{"a", "sync"}, {"sales", sales(rng, n)}}, shop.till, "10.0.0.1");
  return code == 200;
}

int logins() {
  Figures worst_wait, last_login;
  for (int run = 0; run < 3; ++run) {
    Shop shop;
    std::atomic<bool> stop{false}, go{false};
    double worst = 0;
    std::thread till([&] {
      std::mt19937_64 rng(run);
      while (!stop) {
        auto t0 = Steady::now();
        upload(shop, rng, 1);
        if (go) worst = std::max(worst, ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::thread> devices;
    std::atomic<int> refused{0};
    const auto t0 = Steady::now();
    go = true;
    for (int d = 0; d < 22; ++d)
      devices.emplace_back([&, d] {
        auto [code, r] = shop.st->api(Json{{"a", "login"}, {"phone", PHONE}, {"pass", PASS}}, {},
                                      "10.0.1." + std::to_string(d + 1));
        if (code != 200) ++refused;
      });
    for (auto& t : devices) t.join();
    last_login.add(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    till.join();
    worst_wait.add(worst);
    if (refused) std::printf("%d log-ins refused\n", refused.load());
  }
  std::printf("22 log-ins at once (min/median/max of 3, ms)\n");
  std::printf("  till's worst sale upload %s\n", worst_wait.text().c_str());
  std::printf("  last log-in answered     %s\n", last_login.text().c_str());
  return 0;
}

// Grows the shop's sales to about `mb` megabytes, as years of 3-line sales with random ids.
void fill(Shop& shop, long long mb) {
  std::mt19937_64 rng(99);
  auto bytes = [&] {
    return shop.st->one("PRAGMA page_count").get<long long>() * shop.st->one("PRAGMA page_size").get<long long>();
  };
  while (bytes() < mb * 1024 * 1024) {
    tovra::ImmediateTransaction tx(*shop.st);
    for (int k = 0; k < 20000; ++k) {
      const std::string id = random_id(rng);
      shop.st->q("INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, total, created_at, received_at, z_id) "
                 "VALUES (?, 0, 1, 'Əli', 'nagd', 7.5, 7.5, '2024-05-05 12:00:00', '2024-05-05 12:00:00', 1)",
                 {id});
      for (int l = 0; l < 3; ++l)
        shop.st->q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?, ?, 'Mal', 1, 2.5, 2.5)",
                   {id, 1 + l});
    }
    tx.commit();
  }
  shop.st->q("PRAGMA wal_checkpoint(TRUNCATE)");
}

int uploads(long long mb) {
  Figures p50, p99, worst;
  for (int run = 0; run < 3; ++run) {
    Shop shop;
    fill(shop, mb);
    std::mt19937_64 rng(run + 1);
    Figures one;
    for (int k = 0; k < 100; ++k) {
      auto t0 = Steady::now();
      if (!upload(shop, rng, 300)) {
        std::printf("upload refused\n");
        return 1;
      }
      one.add(ms_since(t0));
      // A busy shop's tills upload a few times a second between them.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    p50.add(one.median());
    p99.add(one.at(98));
    worst.add(one.at(99));
  }
  std::printf("100 uploads of 300 sales with random ids, %lld MB shop (min/median/max of 3, ms)\n", mb);
  std::printf("  p50   %s\n  p99   %s\n  worst %s\n", p50.text().c_str(), p99.text().c_str(), worst.text().c_str());
  return 0;
}

double failed_login_ms(Shop& shop) {
  Figures f;
  for (int k = 0; k < 50; ++k) {
    auto t0 = Steady::now();
    shop.st->api(Json{{"a", "login"}, {"phone", "0559999999"}, {"pass", "x"}}, {}, "10.9.9." + std::to_string(k % 7));
    f.add(ms_since(t0));
  }
  return f.median();
}

int attempts() {
  Figures fresh, sprayed, rows_after;
  for (int run = 0; run < 3; ++run) {
    Shop shop;
    fresh.add(failed_login_ms(shop));
    {
      // A million failed log-ins over the last 22 minutes from 200,000 addresses.
      const long long now = tovra::epoch_seconds();
      tovra::ImmediateTransaction tx(*shop.st);
      for (int k = 0; k < 1000000; ++k)
        shop.st->q("INSERT INTO attempts(ip, kind, ts) VALUES (?, 'login', ?)",
                   {"172.16." + std::to_string(k % 200000), now - 1320 + k / 758});
      tx.commit();
    }
    sprayed.add(failed_login_ms(shop));
    rows_after.add(shop.st->one("SELECT COUNT(*) FROM attempts").get<double>());
  }
  std::printf("one failed log-in, median of 50 (min/median/max of 3, ms)\n");
  std::printf("  fresh shop               %s\n", fresh.text().c_str());
  std::printf("  after a million attempts %s\n", sprayed.text().c_str());
  std::printf("  rows left                %s\n", rows_after.text("%8.0f %8.0f %8.0f").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "logins") return logins();
  if (mode == "uploads") return uploads(argc > 2 ? std::atoll(argv[2]) : 200);
  if (mode == "attempts") return attempts();
  std::fprintf(stderr, "usage: bench_store_locks logins|uploads|attempts [MB]\n");
  return 2;
}
