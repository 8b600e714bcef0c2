// Admission of a caller: device sessions, the staff check, the PIN rule and the
// failed-attempt limit.
#include "store/access.h"

#include <mutex>

#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/numbers.h"
#include "common/text.h"
#include "store/meta_keys.h"
#include "store/store.h"

#include <stdexcept>

namespace tovra {

namespace {
ApiError relogin(const std::string& msg) { return ApiError(msg, 401, Json{{"relogin", true}}); }
}  // namespace

// Each level adds to the one before: `none` returns with an empty session even when a token was
// sent, and a failed session check throws before the PIN is looked at. The headers and the address
// are kept as references, so both must outlive the Caller.
Caller admit(Store& st, Access level, const Headers& h, const std::string& ip) {
  Caller who{h, ip, {}, std::nullopt};
  if (level == Access::none) return who;
  who.session = session_hash(st, h);
  if (level == Access::staff || level == Access::owner) who.staff = staff_member(st, h, level == Access::owner);
  return who;
}

const PasswordWork& Caller::passwords() const {
  if (!work) throw std::logic_error("no password work for this call");
  return *work;
}

std::string open_session(Store& st, const std::string& ua, const std::string& ip) {
  // Must come out at the 48 characters that session_hash() and session_live_now() ask for.
  std::string token = random_hex(24);
  std::string created = now();
  // If the shift fails, the session expires at the moment it was created and is never live, as the
  // look-ups want expires > now().
  std::string expires = shift_time_text(created, 86400LL * SESSION_DAYS).value_or(created);
  st.q("INSERT INTO sessions(hash, ua, ip, created_at, expires) VALUES (?,?,?,?,?)",
       {sha256_hex(token), utf8_prefix(ua, 120), ip, created, expires});
  return token;
}

std::string session_hash(Store& st, const Headers& h) {
  std::string token = header(h, "x-token");
  if (token.size() != 48) throw relogin("Giriş lazımdır");
  std::string hash = sha256_hex(token);
  // The times are compared as text, so stored and current ones must share a format that sorts in
  // time order.
  if (st.one("SELECT 1 FROM sessions WHERE hash = ? AND expires > ?", {hash, now()}).is_null())
    throw relogin("Giriş müddəti bitib — yenidən daxil olun");
  return hash;
}

std::optional<bool> session_live_now(Store& st, const std::string& token) {
  if (token.size() != 48) return false;
  std::unique_lock lk(st.lock(), std::try_to_lock);
  if (!lk.owns_lock()) return std::nullopt;
  return !st.one("SELECT 1 FROM sessions WHERE hash = ? AND expires > ?", {sha256_hex(token), now()}).is_null();
}

Row staff_member(Store& st, const Headers& h, bool owner) {
  std::int64_t id = whole_number_text(header(h, "x-staff")).value_or(0);
  auto row = st.q("SELECT * FROM staff WHERE id = ? AND active = 1", {id}).fetchone();
  // Hashed before the row is tested, so an unknown id goes the same way as a wrong PIN and gets
  // the same answer.
  std::string given = pin_hash(st.meta(meta_key::SALT), header(h, "x-pin"));
  if (!row || !(*row)["pin_hash"].is_string() ||
      !same_text((*row)["pin_hash"].get<std::string>(), given))
    throw ApiError("PIN təsdiqlənmədi — yenidən daxil olun", 403, Json{{"repin", true}});
  if (owner && (*row)["role"] != "owner") throw ApiError("Bu bölmə yalnız sahib üçündür", 403);
  return *row;
}

void check_pin(const std::string& pin) {
  bool ok = pin.size() >= 4 && pin.size() <= 6;
  // Tested byte by byte: "1234" passes, while "12a4" and digits outside ASCII fail.
  for (char c : pin) ok = ok && c >= '0' && c <= '9';
  if (!ok) throw ApiError("PIN 4–6 rəqəm olmalıdır");
}

bool login_locked_out(Store& st, const std::string& ip) {
  return too_many_attempts(st, ip, "login", LOGIN_ATTEMPT_LIMIT, LOGIN_ATTEMPT_WINDOW);
}

void record_attempt(Store& st, const std::string& ip, const std::string& kind) {
  // With t = 10000, rows up to 9100 may be deleted, while 9101 still counts. A kind counted over a
  // longer window than LOGIN_ATTEMPT_WINDOW would lose rows it needs.
  const long long t = epoch_seconds();
  st.q("INSERT INTO attempts(ip, kind, ts) VALUES (?, ?, ?)", {ip, kind, t});
  // A fixed number of the oldest, found through the index of times, keeps the cost the
  // same however many rows a spray left.
  st.q("DELETE FROM attempts WHERE rowid IN (SELECT rowid FROM attempts WHERE ts <= ? ORDER BY ts LIMIT ?)",
       {t - LOGIN_ATTEMPT_WINDOW, ATTEMPT_PRUNE_ROWS});
}

bool too_many_attempts(Store& st, const std::string& ip, const std::string& kind, int mx, int window) {
  Json n = st.one("SELECT COUNT(*) FROM attempts WHERE ip = ? AND kind = ? AND ts > ?",
                  {ip, kind, epoch_seconds() - window});
  // With a limit of 8, seven attempts pass and the eighth shuts the address out, until enough of
  // them are `window` seconds old to leave fewer than eight.
  return n.get<std::int64_t>() >= mx;
}

}  // namespace tovra
