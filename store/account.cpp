// Log-in, the boot reply and its parts: account block, staff list, product list.
#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/phone.h"
#include "common/text.h"
#include "store/access.h"
#include "store/headers.h"
#include "store/meta_keys.h"
#include "store/password_work.h"
#include "store/store.h"

namespace tovra {

// The phone goes out as phone_show() gives it, while log-ins are compared with the stored form.
// The salt is the same value that staff_member() hashes a PIN with.
Json Store::pub_account() {
  Json a = Json::object();
  a["id"] = ACC;
  a["biz"] = meta(meta_key::BIZ);
  a["owner"] = meta(meta_key::OWNER);
  a["phone"] = phone_show(meta(meta_key::PHONE));
  a["salt"] = meta(meta_key::SALT);
  a["settings"] = settings();
  a["demo"] = false;
  a["max_products"] = MAX_PRODUCTS;
  a["qr_slug"] = "";
  a["qr_level"] = "off";
  a["qr_only"] = false;
  a["local"] = true;
  return a;
}

Json Store::staff_list() {
  Json out = Json::array();
  Cursor cur = q(
      "SELECT id, name, role, pin_hash, can_set FROM staff WHERE active = 1 "
      "ORDER BY CASE WHEN role = 'owner' THEN 0 ELSE 1 END, name");
  for (; cur.has_row(); cur.step()) {
    Json e = Json::object();
    e["id"] = cur.value(0);
    e["name"] = cur.value(1);
    e["role"] = cur.value(2);
    e["h"] = cur.value(3);
    Json can_set = cur.value(4);
    // True for an owner whatever the column holds; for others only the number 1 counts, so a NULL
    // gives false.
    e["cs"] = e["role"] == "owner" || (can_set.is_number() && can_set == 1);
    out.push_back(std::move(e));
  }
  return out;
}

Json Store::product_list() {
  static const char* keys[] = {"id", "name", "price", "cost", "cat", "bc", "unit", "stock",
                               "quick", "ds", "ph", "ru", "en", "mn", "so"};
  Json out = Json::array();
  Cursor cur = q(
      "SELECT id, name, price, cost, category, barcode, unit, stock, quick, descr, photo, "
      "name_ru, name_en, qr_menu, soldout FROM products WHERE active = 1 ORDER BY pos, id");
  for (; cur.has_row(); cur.step()) {
    Json e = Json::object();
    // Keys and selected columns pair up by position: column 4, category, goes out as "cat", and
    // column 13, qr_menu, as "mn". A new column needs its key at the same position and a higher
    // loop bound.
    for (int k = 0; k < 15; ++k) e[keys[k]] = cur.value(k);
    out.push_back(std::move(e));
  }
  return out;
}

// a_login() copies these keys over its own reply, so a key called "token" here would replace the
// new session's token.
Json Store::boot() {
  Json r = Json::object();
  r["ok"] = true;
  r["acc"] = pub_account();
  r["staff"] = staff_list();
  r["products"] = product_list();
  r["now"] = now();
  return r;
}

namespace {

// What a log-in sends: the phone in its stored form and the password as text.
struct LoginForm {
  std::string phone;
  std::string pass;
};

// Shared by prepare_login() and a_login(), so that the password checked ahead is the same text the
// handler asks about. A null password becomes empty text.
LoginForm login_form(const Json& i) {
  const Json& pass_v = field(i, "pass");
  return {phone_norm(field(i, "phone")), pass_v.is_null() ? "" : text_form(pass_v)};
}

}  // namespace

// The lock taken here covers the reads alone and is let go before check_ahead(), so that the
// hashing does not run under it. An early return leaves `work` without a check; a_login() makes
// the same tests again before it asks for one.
void Store::prepare_login(const Json& i, const Caller& who, PasswordWork& work) {
  const LoginForm form = login_form(i);
  std::string stored;
  {
    std::lock_guard g(lock_);
    // A log-in the handler refuses before hashing is not hashed here either.
    if (login_locked_out(*this, who.ip) || !configured() || form.phone != meta(meta_key::PHONE)) return;
    stored = meta(meta_key::PASS_HASH);
  }
  work.check_ahead(form.pass, stored);
}

Json Store::a_login(const Json& i, const Caller& who) {
  // Comes before the form is read, so an address that is shut out is refused even with the right
  // password.
  if (login_locked_out(*this, who.ip)) throw ApiError("Çox səhv cəhd — 15 dəqiqə sonra yenə yoxlayın");
  const LoginForm form = login_form(i);
  // Tried in this order, stopping at the first failure: the password is hashed only
  // when the phone matches, and the message never says which test failed.
  if (!configured() || form.phone != meta(meta_key::PHONE) || !who.passwords().matches(form.pass, meta(meta_key::PASS_HASH)))
    throw ApiError("Nömrə və ya şifrə səhvdir", 400, Json::object(), "login");
  std::string token = open_session(*this, header(who.headers, "user-agent"), who.ip);
  Json r = Json::object();
  r["token"] = token;
  Json b = boot();
  for (auto& el : b.items()) r[el.key()] = el.value();
  return r;
}

Json Store::a_boot(const Json&, const Caller&) {
  return boot();
}

Json Store::a_logout(const Json&, const Caller& who) {
  // Hashed again from the header, the way open_session() stored it. A token that names no session
  // deletes no row, and the reply is still ok.
  q("DELETE FROM sessions WHERE hash = ?", {sha256_hex(header(who.headers, "x-token"))});
  Json r = Json::object();
  r["ok"] = true;
  return r;
}

// Refuses whatever is sent, with a message that points to logging in with the owner's phone and
// password.
Json Store::a_signup(const Json&, const Caller&) {
  throw ApiError(
      "Bu kompüter kassasıdır — hesab kompüterdəki Velmora Tovra proqramında bağlanıb. "
      "\"Daxil ol\" ilə sahibin nömrəsi və şifrəsi ilə girin.");
}

Json Store::a_email_save(const Json&, const Caller&) {
  throw ApiError("Kompüter versiyasında e-poçt yoxdur — nüsxələr kompüterdə saxlanır");
}

}  // namespace tovra
