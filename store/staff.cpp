// The owner's staff actions: create or edit a staff member, deactivate one.
#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/numbers.h"
#include "common/text.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

namespace {

// The "id" of a staff request: a value that counts as false (missing, null, false, 0, an
// empty text, list or object) means none (0). Any other value that is not a whole number
// is a malformed request, not a refusal the user could act on, so it fails the request
// as a whole.
std::int64_t staff_id_field(const Json& i) {
  const Json& v = field(i, "id");
  if (!truthy(v)) return 0;
  auto id = whole_number(v);
  if (!id) throw Failure(FailureKind::value, "staff id is not a whole number: " + text_form(v));
  return *id;
}

// A PIN field as text: missing, null or empty give the empty text; a number its digits.
std::string pin_field(const Json& i) {
  const Json& v = field(i, "pin");
  return v.is_null() ? std::string() : text_form(v);
}

}  // namespace

Json Store::a_staff_save(const Json& i, const Caller&) {
  const std::string name = s(field(i, "name"), 60);
  if (utf8_length(name) < 2) throw ApiError("İşçinin adını yazın");
  const std::string role = field(i, "role") == "owner" ? "owner" : "kassir";
  const std::string pin = pin_field(i);
  const std::int64_t id = staff_id_field(i);
  // Owners may always open the settings; only a cashier's right is stored.
  const int can_set = role == "kassir" && truthy(field(i, "cs")) ? 1 : 0;

  // A new member must have a PIN; an edit with an empty PIN keeps the old one.
  if (!pin.empty() || id == 0) check_pin(pin);

  const std::string hash = pin.empty() ? std::string() : pin_hash(meta(meta_key::SALT), pin);
  if (!pin.empty() &&
      !one("SELECT 1 FROM staff WHERE active = 1 AND id != ? AND pin_hash = ?", {id, hash}).is_null())
    throw ApiError("Bu PIN başqa işçidədir — başqa PIN seçin");

  if (id != 0) {
    auto row = q("SELECT role FROM staff WHERE id = ? AND active = 1", {id}).fetchone();
    if (!row) throw ApiError("İşçi tapılmadı");  // a deactivated member stays deactivated
    if ((*row)["role"] == "owner" && role != "owner" &&
        one("SELECT COUNT(*) FROM staff WHERE active = 1 AND role = 'owner'").get<std::int64_t>() < 2)
      throw ApiError("Ən azı bir sahib qalmalıdır");
    if (pin.empty())
      q("UPDATE staff SET name = ?, role = ?, can_set = ? WHERE id = ?", {name, role, can_set, id});
    else
      q("UPDATE staff SET name = ?, role = ?, can_set = ?, pin_hash = ? WHERE id = ?",
        {name, role, can_set, hash, id});
  } else {
    if (one("SELECT COUNT(*) FROM staff WHERE active = 1").get<std::int64_t>() >= MAX_STAFF)
      throw ApiError("İşçi limiti: " + std::to_string(MAX_STAFF));
    q("INSERT INTO staff(name, role, pin_hash, created_at, can_set) VALUES (?, ?, ?, ?, ?)",
      {name, role, hash, now(), can_set});
  }

  Json r = Json::object();
  r["ok"] = true;
  r["staff"] = staff_list();
  return r;
}

Json Store::a_staff_delete(const Json& i, const Caller& who) {
  const Row& me = who.member();
  const std::int64_t id = staff_id_field(i);
  // The caller is an active owner who cannot go, so one active owner always remains.
  if (id == me["id"].get<std::int64_t>()) throw ApiError("Özünüzü silə bilməzsiniz");
  // The row, its name and PIN hash stay for the records of past sales.
  q("UPDATE staff SET active = 0 WHERE id = ?", {id});

  Json r = Json::object();
  r["ok"] = true;
  r["staff"] = staff_list();
  return r;
}

}  // namespace tovra
