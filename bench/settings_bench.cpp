// The settings a hosted account brings, and what every request of a till pays for them
// afterwards: a link whose reply carries 80,000 settings keys, then boot, log-in, a sales
// upload and a kitchen poll; the same requests when such settings, or one settings value
// of 15 MB, were stored by an earlier build and the program starts again. Against a
// shop's ordinary settings.
//
//   bench_settings [RUNS]        default 3; each figure is min, median and max of RUNS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/figures.h"
#include "cloud/site_transport.h"
#include "common/json_text.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"
#include "tests/seed/seed.h"

namespace {

namespace fs = std::filesystem;
using tovra::Json;
using tovra::bench::Figures;
using tovra::bench::ms_since;
using tovra::bench::Steady;

// The hosted edition as one canned log-in reply.
class CannedSite : public tovra::cloud::SiteTransport {
 public:
  explicit CannedSite(std::string body) : body_(std::move(body)) {}
  tovra::cloud::SiteResponse post(const tovra::cloud::SiteRequest&) override { return {200, body_}; }

 private:
  std::string body_;
};

std::string many_keys_object(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ", \"s" : "\"s") + std::to_string(i) + "\": " + std::to_string(i % 10);
  return s + "}";
}

std::string login_reply(const std::string& settings) {
  return R"({"token": "cloud-1", "acc": {"biz": "Dönər Evi", "owner": "Elvin", "salt": "00112233aabbccdd", )"
         R"("settings": )" +
         settings + "}}";
}

struct Shop {
  fs::path dir;
  std::unique_ptr<tovra::Store> st;
  tovra::Headers h;
};

void open_store(Shop& s, const std::string& reply) {
  tovra::StoreDeps deps;
  deps.site = std::make_shared<CannedSite>(reply);
  s.st.reset();
  s.st = std::make_unique<tovra::Store>("", deps);
}

Shop open_shop(const std::string& reply) {
  Shop s;
  s.dir = fs::temp_directory_path() / ("tovra-bench-settings-" + std::to_string(std::random_device{}()));
  setenv("QX_TOVRA_DIR", s.dir.c_str(), 1);
  open_store(s, reply);
  tovra::seed::seed_shop(*s.st, tovra::seed::ShopSeed{});
  s.h = {{"x-token", tovra::open_session(*s.st, "bench", "127.0.0.1")}};
  return s;
}

// One API request as the server runs it, its reply written as the server writes it.
double request_ms(Shop& s, const Json& body) {
  auto t0 = Steady::now();
  auto [status, reply] = s.st->api(body, s.h, "127.0.0.1");
  std::string text = tovra::json_text(reply);
  double ms = ms_since(t0);
  if (status != 200) std::fprintf(stderr, "status %d: %.200s\n", status, text.c_str()), std::exit(1);
  return ms;
}

Json sync_body(int k) {
  std::string id = tovra::bench::sale_id("b-", k);
  return Json{{"a", "sync"},
              {"sales", Json::array({Json{{"id", id},
                                          {"at", "2025-03-10 09:03:07"},
                                          {"t", 2.5},
                                          {"pay", "nagd"},
                                          {"lines", Json::array({Json{{"p", 0}, {"q", 1}, {"pr", 2.5}, {"n", "Çay"}}})}}})}};
}

// boot, log-in, upload, kitchen poll of a shop whose settings are as stored now.
void requests(Shop& s, int runs, const char* what) {
  Figures boot, login, sync, kitchen;
  for (int r = 0; r < runs; ++r) {
    boot.add(request_ms(s, Json{{"a", "boot"}}));
    login.add(request_ms(s, Json{{"a", "login"}, {"phone", tovra::seed::kPhone}, {"pass", tovra::seed::kPassword}}));
    sync.add(request_ms(s, sync_body(r)));
    kitchen.add(request_ms(s, Json{{"a", "kitchen"}}));
  }
  std::printf("  %-34s boot %s | log-in %s | upload %s | kitchen %s\n", what, boot.text("%.1f/%.1f/%.1f").c_str(),
              login.text("%.1f/%.1f/%.1f").c_str(), sync.text("%.1f/%.1f/%.1f").c_str(),
              kitchen.text("%.1f/%.1f/%.1f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (runs < 1) {
    std::fprintf(stderr, "usage: bench_settings [RUNS]\n");
    return 2;
  }
  std::printf("settings: requests in ms (min/median/max of %d), reply written as JSON text\n", runs);
  const std::string ordinary =
      R"({"stock": true, "footer": "Sağ olun!", "cats": ["İçkilər", "Dönər", "Pizza"], "kitchen": true, "theme": "dark"})";
  const std::string keys80k = many_keys_object(80000);
  const std::string value15m = "{\"big\": \"" + std::string(15000000, 'x') + "\"}";

  {
    Shop s = open_shop(login_reply(ordinary));
    auto t0 = Steady::now();
    s.st->link_site(tovra::seed::kPhone, tovra::seed::kPassword, false);
    std::printf("  link, ordinary settings: %.1f ms\n", ms_since(t0));
    requests(s, runs, "after it");
    fs::remove_all(s.dir);
  }
  {
    Shop s = open_shop(login_reply(keys80k));
    auto t0 = Steady::now();
    std::string outcome = "stored";
    try {
      s.st->link_site(tovra::seed::kPhone, tovra::seed::kPassword, false);
    } catch (const std::exception& e) {
      outcome = std::string("refused: ") + e.what();
    }
    std::printf("  link, 80,000 settings keys (%zu bytes): %.1f ms, %s\n", keys80k.size(), ms_since(t0),
                outcome.c_str());
    requests(s, runs, "after it");
    fs::remove_all(s.dir);
  }
  for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"stored before: 80,000 keys", keys80k},
                                   {"stored before: one 15 MB value", value15m}}) {
    // Written as an earlier build's link left them; then the program starts again.
    Shop s = open_shop(login_reply(ordinary));
    s.st->set_meta(tovra::meta_key::SETTINGS, text);
    auto t0 = Steady::now();
    open_store(s, login_reply(ordinary));
    std::printf("  %s, the first start after: %.1f ms, %zu bytes stored\n", name, ms_since(t0),
                s.st->meta(tovra::meta_key::SETTINGS).size());
    requests(s, runs, "then");
    fs::remove_all(s.dir);
  }
  return 0;
}
