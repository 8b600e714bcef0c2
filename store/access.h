#pragma once
// Who may call an action and who is calling: the access level of each row of the action
// table, the caller that the dispatcher admits at that level before the handler runs,
// and the session, PIN and attempt rules behind the admission.
#include <optional>
#include <string>

#include "store/db.h"
#include "store/headers.h"
#include "store/password_work.h"

namespace tovra {

class Store;

// What a caller must show before an action does its work. The dispatcher admits every
// caller at the level of the action's row; handlers check nothing of it themselves.
enum class Access {
  none,     // nothing
  session,  // a live device session
  staff,    // a session and any active staff member with the right PIN
  owner,    // a session and the owner with the right PIN
};

// Who is calling, as admitted. Built by the dispatcher for one call and handed to the
// handler; the references stay valid for that call.
struct Caller {
  const Headers& headers;
  const std::string& ip;
  // The hash of the live session; empty for an action open to anyone.
  std::string session;
  // The staff row (all columns) of the member who confirmed the PIN; only for the staff
  // and owner levels.
  std::optional<Row> staff;
  // The password hashing the action did before its transaction; set by the dispatcher.
  const PasswordWork* work = nullptr;

  // The staff member of a staff or owner action; a handler of a lower level asking for
  // it is a fault of the table (std::bad_optional_access).
  const Row& member() const { return staff.value(); }
  // The password checks and hashes of this call (see store/password_work.h).
  const PasswordWork& passwords() const;
};

// Admits a caller at `level`, in this order: the session, then the PIN, then the owner
// role; the first that fails refuses with its ApiError. Uses the Store lock re-entrantly.
Caller admit(Store& st, Access level, const Headers& h, const std::string& ip);

// The live session named by the "x-token" header: its hash. Refuses with 401 and
// "relogin" when the token is not 48 characters long or names no live session.
std::string session_hash(Store& st, const Headers& h);

// Whether a token names a live session, for a caller that must not wait for the Store
// lock (the web server ranking a request before it runs): nullopt when another thread
// holds the lock just now. Under the lock it is one look-up by the sessions' key.
std::optional<bool> session_live_now(Store& st, const std::string& token);

// The active staff member named by "x-staff" whose PIN is "x-pin": the whole staff row.
// Refuses with 403 and "repin" for an unknown or deactivated id or a wrong PIN, then,
// with `owner`, with 403 for a member who is not an owner.
Row staff_member(Store& st, const Headers& h, bool owner = false);

// Opens a device session for a log-in and gives its token, which is kept only as its hash.
std::string open_session(Store& st, const std::string& ua, const std::string& ip);

// The failed log-ins an address may make within LOGIN_ATTEMPT_WINDOW seconds before its
// log-ins are refused unheard.
constexpr int LOGIN_ATTEMPT_LIMIT = 8;
constexpr int LOGIN_ATTEMPT_WINDOW = 900;

// The oldest attempt rows that each new one may take away once they count no longer.
constexpr int ATTEMPT_PRUNE_ROWS = 16;

// Whether the address has used up its failed log-ins.
bool login_locked_out(Store& st, const std::string& ip);

// A new PIN is 4 to 6 decimal digits and nothing else; ApiError otherwise.
void check_pin(const std::string& pin);

// Records a failed attempt of `kind` from the address, and deletes up to
// ATTEMPT_PRUNE_ROWS of the oldest rows that are older than LOGIN_ATTEMPT_WINDOW (the
// window of the only kind recorded), so the table holds about one window's rows.
void record_attempt(Store& st, const std::string& ip, const std::string& kind);

// Whether the address has at least `mx` failed attempts of `kind` newer than `window`
// seconds.
bool too_many_attempts(Store& st, const std::string& ip, const std::string& kind, int mx, int window);

}  // namespace tovra
