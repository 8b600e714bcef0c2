// First local set-up: a shop comes into being on this PC without a hosted account.
#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/phone.h"
#include "common/text.h"
#include "store/meta_keys.h"
#include "store/password_work.h"
#include "store/store.h"

namespace tovra {

namespace {

bool four_digits(const std::string& pin) {
  if (pin.size() != 4) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

Json Store::setup_local(const std::string& biz_in, const std::string& owner_in,
                        const std::string& phone_in, const std::string& pass,
                        const std::string& pin) {
  // Set-up only trims the ends of the business name (one character is enough); the
  // settings save folds inner white space as well and needs two.
  const std::string biz = utf8_prefix(trim_space(biz_in), 80);
  const std::string owner = utf8_prefix(trim_space(owner_in), 60);
  const std::string phone = phone_norm(Json(phone_in));

  if (biz.empty()) throw ApiError("Obyektin adını yazın");
  if (phone.empty()) throw ApiError("Telefon nömrəsi səhvdir (məs. 050 123 45 67)");
  if (utf8_length(pass) < MIN_PASSWORD_LENGTH) throw ApiError("Şifrə ən azı 6 simvol olmalıdır");
  if (!four_digits(pin)) throw ApiError("Sahibin PIN-i 4 rəqəm olmalıdır");

  // Hashed before the lock is taken: the hash is slow and needs no state.
  const std::string hashed = hasher().hash(pass);
  // The configured test and the writes see one state: a request arriving meanwhile waits.
  std::lock_guard g(lock_);
  if (configured()) throw ApiError("Bu kompüterdə obyekt artıq var");

  const std::string salt = random_hex(8);
  ImmediateTransaction tx(*this);  // rolls everything back if any step fails
  set_meta(meta_key::PHONE, phone);
  set_meta(meta_key::PASS_HASH, hashed);
  set_meta(meta_key::BIZ, biz);
  set_meta(meta_key::OWNER, owner);
  set_meta(meta_key::SALT, salt);
  q("DELETE FROM staff");
  q("INSERT INTO staff(name, role, pin_hash, can_set, created_at) VALUES (?, 'owner', ?, 0, ?)",
    {owner.empty() ? std::string("Sahib") : owner, pin_hash(salt, pin), now()});
  tx.commit();

  Json r = Json::object();
  r["biz"] = biz;
  return r;
}

}  // namespace tovra
