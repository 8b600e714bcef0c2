// The owner's password change and the basic settings save.
#include "common/api_error.h"
#include "common/numbers.h"
#include "common/text.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/password_work.h"
#include "store/store.h"

namespace tovra {

namespace {
// A password field as text; missing or null give the empty text.
std::string pass_field(const Json& i, const char* key) {
  const Json& v = field(i, key);
  return v.is_null() ? std::string() : text_form(v);
}
}  // namespace

void Store::prepare_pass_change(const Json& i, const Caller&, PasswordWork& work) {
  const std::string fresh = pass_field(i, "new");
  // The new password is hashed only for a change the handler would make.
  if (work.check_ahead(pass_field(i, "old"), meta(meta_key::PASS_HASH)) && utf8_length(fresh) >= MIN_PASSWORD_LENGTH)
    work.hash_ahead(fresh);
}

Json Store::a_pass_change(const Json& i, const Caller& who) {
  const std::string& session = who.session;

  // A wrong old password is a refusal here, not a failed log-in: no attempt is recorded.
  if (!who.passwords().matches(pass_field(i, "old"), meta(meta_key::PASS_HASH))) throw ApiError("Köhnə şifrə səhvdir");
  const std::string fresh = pass_field(i, "new");
  if (utf8_length(fresh) < MIN_PASSWORD_LENGTH) throw ApiError("Yeni şifrə ən azı 6 simvol olmalıdır");

  set_meta(meta_key::PASS_HASH, who.passwords().hash(fresh));
  // Every other device and browser must log in again with the new password.
  q("DELETE FROM sessions WHERE hash != ?", {session});

  Json r = Json::object();
  r["ok"] = true;
  return r;
}

Json Store::a_settings_save(const Json& i, const Caller&) {
  Json st = settings();
  // Switches change only when sent; texts keep their current value when absent, and a
  // text sent as null clears it.
  for (const char* key : {"stock", "kitchen"})
    if (i.contains(key)) st[key] = truthy(field(i, key));
  for (const char* key : {"footer", "address"})
    st[key] = s(i.contains(key) ? field(i, key) : st[key], 120);

  const std::string biz = s(i.contains("biz") ? field(i, "biz") : Json(meta(meta_key::BIZ)), 80);
  if (utf8_length(biz) < 2) throw ApiError("Obyektin adını yazın");

  set_meta(meta_key::BIZ, biz);
  save_settings(st);
  return boot();
}

}  // namespace tovra
