// Linking the shop to its account on the hosted edition: one log-in, then the account's
// data (and, at set-up, its staff and catalogue) taken over in one transaction.
#include <initializer_list>
#include <string>
#include <string_view>

#include "cloud/cloud.h"
#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/json_read.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/phone.h"
#include "common/text.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

namespace cloud {

namespace {

// Account settings the shop never takes over: they belong to the hosted edition alone.
const std::initializer_list<std::string_view> SKIPPED_SETTINGS = {"demo",         "email",        "email_auto",
                                                                  "email_weekly", "email_manual", "qr"};

// Why the account's settings cannot be taken over, for the owner to read; empty when
// they can. Every request of a till reads the settings and every boot reply carries
// them, so an account that sends more than a shop's settings ever hold is refused.
std::string settings_problem(const Json& settings) {
  if (settings.size() > MAX_SETTINGS_KEYS) return std::to_string(MAX_SETTINGS_KEYS) + "-dən çox ayar var";
  if (json_text(settings, JsonStyle::Keep).size() > MAX_SETTINGS_BYTES)
    return std::to_string(MAX_SETTINGS_BYTES) + " baytdan uzundur";
  return "";
}

[[noreturn]] void bad_shape(const std::string& what) {
  throw Failure(FailureKind::value, "the hosted edition's log-in reply cannot be taken over: " + what);
}

// A field that is missing, null, empty, false or zero counts as absent.
bool present(const Json& v) { return truthy(v); }

// A text column taken as received: any scalar; lists and objects are no column value.
Json scalar(const Json& v, const std::string& what) {
  if (v.is_array() || v.is_object()) bad_shape(what + " is not a single value");
  return v;
}

// A field that must be there: missing or null fails.
Json required(const Json& entry, const char* key, const std::string& where) {
  const Json& v = field(entry, key);
  if (v.is_null()) bad_shape(where + " has no \"" + key + "\"");
  return scalar(v, where + " \"" + key + "\"");
}

std::int64_t whole(const Json& v, const std::string& what) {
  auto n = whole_number(v);
  if (!n) bad_shape(what + " is not a whole number");
  return *n;
}

std::int64_t whole_or(const Json& entry, const char* key, std::int64_t dflt, const std::string& where) {
  const Json& v = field(entry, key);
  return present(v) ? whole(v, where + " \"" + key + "\"") : dflt;
}

double decimal_or_zero(const Json& entry, const char* key, const std::string& where) {
  const Json& v = field(entry, key);
  if (!present(v)) return 0;
  auto d = decimal_number(v);
  if (!d) bad_shape(where + " \"" + key + "\" is not a decimal number");
  return *d;
}

Json text_or(const Json& entry, const char* key, const char* dflt, const std::string& where) {
  const Json& v = field(entry, key);
  return present(v) ? scalar(v, where + " \"" + key + "\"") : Json(dflt);
}

// A list of the reply: absent counts as empty; anything else that is no list fails.
const Json& list_field(const Json& reply, const char* key, bool must_be_list) {
  static const Json empty = Json::array();
  const Json& v = field(reply, key);
  if (!present(v)) return empty;
  if (!v.is_array()) {
    if (must_be_list) bad_shape(std::string("\"") + key + "\" is not a list");
    return empty;
  }
  return v;
}

// The id of a staff or product entry, which must be an object with an id.
std::int64_t entry_id(const Json& e, const std::string& where) {
  if (!e.is_object()) bad_shape(where + " is not an object");
  const Json& id = field(e, "id");
  if (id.is_null()) bad_shape(where + " has no \"id\"");
  return whole(id, where + " \"id\"");
}

StaffEntry read_staff(const Json& e, size_t k) {
  std::string where = "staff entry " + std::to_string(k + 1);
  StaffEntry s;
  s.id = entry_id(e, where);
  s.name = required(e, "name", where);
  s.role = required(e, "role", where);
  s.pin_hash = required(e, "h", where);
  bool owner = s.role.is_string() && s.role.get<std::string>() == "owner";
  s.can_set = present(field(e, "cs")) && !owner ? 1 : 0;
  return s;
}

ProductEntry read_product(const Json& e, size_t k) {
  std::string where = "product entry " + std::to_string(k + 1);
  ProductEntry p;
  p.id = entry_id(e, where);
  p.name = required(e, "name", where);
  p.price = decimal_or_zero(e, "price", where);
  p.cost = decimal_or_zero(e, "cost", where);
  p.category = text_or(e, "cat", "", where);
  p.barcode = text_or(e, "bc", "", where);
  p.unit = text_or(e, "unit", "ədəd", where);
  p.stock = decimal_or_zero(e, "stock", where);
  p.quick = whole_or(e, "quick", 0, where);
  p.descr = text_or(e, "ds", "", where);
  p.name_ru = text_or(e, "ru", "", where);
  p.name_en = text_or(e, "en", "", where);
  // A missing "mn" keeps the product on the QR menu; a present but unset one takes it off.
  p.qr_menu = e.contains("mn") ? whole_or(e, "mn", 0, where) : 1;
  p.soldout = whole_or(e, "so", 0, where);
  return p;
}

}  // namespace

LoginReply read_login_reply(const Json& reply, bool import_data) {
  if (!reply.is_object()) bad_shape("it is not an object");
  LoginReply r;
  const Json& token = field(reply, "token");
  r.token = present(token) ? text_form(scalar(token, "\"token\"")) : std::string();
  std::string problem = token_problem(r.token);
  if (!problem.empty()) throw ApiError("Saytın verdiyi açar yararsızdır (" + problem + ") — bağlantı saxlanmadı");

  const Json& acc_v = field(reply, "acc");
  if (present(acc_v) && !acc_v.is_object()) bad_shape("\"acc\" is not an object");
  const Json& acc = present(acc_v) ? acc_v : Json::object();
  for (const char* key : {"biz", "owner", "salt"}) {
    const Json& v = field(acc, key);
    Json& out = key[0] == 'b' ? r.biz : key[0] == 'o' ? r.owner : r.salt;
    out = present(v) ? v : Json();
  }
  const Json& settings = field(acc, "settings");
  if (present(settings)) {
    if (!settings.is_object()) bad_shape("\"acc\" \"settings\" is not an object");
    std::string too_big = settings_problem(settings);
    if (!too_big.empty()) throw ApiError("Saytın verdiyi ayarlar yararsızdır (" + too_big + ") — bağlantı saxlanmadı");
    r.settings = settings;
  }

  const Json& staff = list_field(reply, "staff", import_data);
  const Json& products = list_field(reply, "products", import_data);
  r.staff_count = staff.size();
  r.product_count = products.size();
  if (import_data) {
    for (size_t k = 0; k < staff.size(); ++k) r.staff.push_back(read_staff(staff[k], k));
    r.products = products;
  }
  return r;
}

void store_link(Store& st, const LoginReply& r, const std::string& phone, const std::string& pass, bool import_data) {
  const std::string hashed = pass_hash(pass);  // slow on purpose: made before the lock is taken
  const std::string drawn_salt = random_hex(8);
  ImmediateTransaction tx(st);
  st.set_meta(meta_key::PHONE, phone);
  st.set_meta(meta_key::PASS_HASH, hashed);
  st.set_meta(meta_key::BIZ, r.biz.is_null() ? Json(PRODUCT_TITLE) : r.biz);
  st.set_meta(meta_key::OWNER, r.owner.is_null() ? Json("") : r.owner);
  // The staff taken over at set-up were hashed under the account's salt. A re-link keeps
  // the shop's own staff, hashed under the stored salt, so a stored salt stays.
  if (import_data || st.meta(meta_key::SALT).empty()) st.set_meta(meta_key::SALT, r.salt.is_null() ? Json(drawn_salt) : r.salt);
  st.set_meta(meta_key::SITE_TOKEN, r.token);
  st.set_meta(meta_key::PROD_HASH, "");  // the next push sends the whole catalogue

  Json settings = st.settings();
  lay_over(settings, r.settings, SKIPPED_SETTINGS);
  st.save_settings(settings);

  if (import_data) {
    const std::string when = now();
    st.q("DELETE FROM staff");
    for (const StaffEntry& s : r.staff)
      st.q("INSERT INTO staff(id, name, role, pin_hash, can_set, created_at) VALUES (?,?,?,?,?,?)",
           {s.id, s.name, s.role, s.pin_hash, s.can_set, when});
    // The catalogue is taken over only by a shop without one; its entries are read then.
    if (st.one("SELECT 1 FROM products WHERE active = 1 LIMIT 1").is_null()) {
      std::int64_t pos = 0;
      for (size_t k = 0; k < r.products.size(); ++k) {
        ProductEntry p = read_product(r.products[k], k);
        st.q("INSERT INTO products(id, site_id, name, price, cost, category, barcode, unit, stock, quick, pos, "
             "descr, name_ru, name_en, qr_menu, soldout, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
             {p.id, p.id, p.name, p.price, p.cost, p.category, p.barcode, p.unit, p.stock, p.quick, ++pos, p.descr,
              p.name_ru, p.name_en, p.qr_menu, p.soldout, when});
      }
    }
  }
  tx.commit();
}

}  // namespace cloud

Json Store::link_site(const std::string& phone, const std::string& pass, bool import_data) {
  const std::string ph = phone_norm(Json(phone));
  if (ph.empty()) throw ApiError("Telefon nömrəsi səhvdir (məs. 050 123 45 67)");
  if (utf8_length(pass) < 6) throw ApiError("Şifrə ən azı 6 simvol olmalıdır");
  if (!import_data) {
    std::string stored = meta(meta_key::PHONE);  // under the Store lock, released again at once
    if (!stored.empty() && stored != ph)
      throw ApiError("Bu kompüter " + phone_show(stored) + " hesabına bağlıdır — eyni nömrəni yazın");
  }
  Json login = Json::object();
  login["a"] = "login";
  login["phone"] = ph;
  login["pass"] = pass;
  Json reply = cloud::call_site(*this, login);  // no lock held while the hosted edition answers
  cloud::LoginReply r = cloud::read_login_reply(reply, import_data);
  cloud::store_link(*this, r, ph, pass, import_data);

  Json out = Json::object();
  out["biz"] = r.biz.is_null() ? std::string(PRODUCT_TITLE) : text_form(r.biz);
  out["staff"] = r.staff_count;
  out["products"] = r.product_count;
  return out;
}

}  // namespace tovra
