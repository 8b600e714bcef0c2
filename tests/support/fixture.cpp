#include "tests/support/fixture.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "common/json_text.h"
#include "platform/env.h"

namespace tovra::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("tovra-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

double local_epoch(const std::string& time_text) {
  auto t = parse_time_text(time_text);
  if (!t) throw std::invalid_argument("not a time text: " + time_text);
  return static_cast<double>(*t);
}

void SandboxTest::SetUp() {
  dir_ = std::make_unique<TempDir>();
  platform::set_env("QX_TOVRA_DIR", (dir_->path() / "data").string());
  clock_ = std::make_shared<ManualClock>(local_epoch("2025-03-10 09:03:07"));
  set_clock(clock_);
}

void SandboxTest::TearDown() {
  store_.reset();
  set_clock(nullptr);
  platform::unset_env("QX_TOVRA_DIR");
  dir_.reset();
}

Store& SandboxTest::store() {
  if (!store_) store_ = std::make_unique<Store>("", store_deps());
  return *store_;
}

void SandboxTest::reopen(StoreDeps deps) {
  store_.reset();
  store_ = std::make_unique<Store>("", std::move(deps));
}

void SandboxTest::set_time(const std::string& time_text) { clock_->set(local_epoch(time_text)); }

Json act(const std::string& a, const Json& fields) {
  Json req = Json::object();
  req["a"] = a;
  if (fields.is_object())
    for (auto& el : fields.items()) req[el.key()] = el.value();
  return req;
}

ShopSeed aysel_and_murad(ShopSeed account) {
  account.owner = "Aysel";
  account.owner_pin = "1111";
  account.cashier = "Murad";
  account.cashier_pin = "2222";
  return account;
}

void ShopTest::SetUp() {
  SandboxTest::SetUp();
  if (options().in_setup) make_shop();
}

void ShopTest::make_shop() {
  const ShopOptions o = options();
  const ShopSeed& s = o.seed;
  if (o.set_up_locally) {
    store().setup_local(s.biz, s.owner, s.phone, s.password, s.owner_pin);
    owner_id = store().one("SELECT id FROM staff WHERE role = 'owner'").get<std::int64_t>();
  } else {
    seed::SeededShop shop = seed::seed_shop(store(), s);
    owner_id = shop.owner_id;
    cashier_id = shop.cashier_id;
  }
  if (o.log_in) token = login();
}

std::string ShopTest::login(const std::string& ip) {
  const ShopOptions o = options();
  return seed::log_in(store(), o.seed.phone, o.seed.password, ip.empty() ? o.ip : ip, o.user_agent);
}

const std::string& ShopTest::session() {
  if (token.empty()) token = login();
  return token;
}

Headers ShopTest::device() { return device(session()); }
Headers ShopTest::device(const std::string& t) const { return Headers{{"x-token", t}}; }
Headers ShopTest::owner() { return owner(session()); }
Headers ShopTest::owner(const std::string& t) const { return as(device(t), owner_id, options().seed.owner_pin); }
Headers ShopTest::cashier() { return as(device(session()), cashier_id, options().seed.cashier_pin); }

Headers ShopTest::as(Headers device, std::int64_t staff_id, const std::string& pin) {
  device["x-staff"] = std::to_string(staff_id);
  device["x-pin"] = pin;
  return device;
}

std::pair<int, Json> ShopTest::call(const Request& request, const Headers& h, const std::string& ip) {
  return store().api(request.body(), h, ip.empty() ? options().ip : ip);
}

Json ShopTest::ok(const Request& request, const Headers& h) {
  auto [status, reply] = call(request, h);
  EXPECT_EQ(status, 200) << json_text(request.body()) << " -> " << reply.dump();
  EXPECT_EQ(reply.value("ok", false), true) << json_text(request.body()) << " -> " << reply.dump();
  return reply;
}

std::int64_t ShopTest::count(const std::string& sql) { return store().one(sql).get<std::int64_t>(); }

std::string text(const Json& v) { return json_text(v, JsonStyle::Keep); }

}  // namespace tovra::testing
