#include "store/password_work.h"

#include "common/hashing.h"

namespace tovra {

namespace {
class Pbkdf2Hasher final : public PasswordHasher {
 public:
  std::string hash(const std::string& pw) override { return pass_hash(pw); }
  bool matches(const std::string& pw, const std::string& stored) override { return pass_ok(pw, stored); }
};
}  // namespace

PasswordHasher& pbkdf2_hasher() {
  static Pbkdf2Hasher h;
  return h;
}

bool PasswordWork::check_ahead(const std::string& pw, const std::string& stored) {
  const bool ok = hasher_.matches(pw, stored);
  checks_.push_back({pw, stored, ok});
  return ok;
}

void PasswordWork::hash_ahead(const std::string& pw) { made_.push_back({pw, hasher_.hash(pw)}); }

bool PasswordWork::matches(const std::string& pw, const std::string& stored) const {
  for (const Check& c : checks_)
    if (c.pw == pw && c.stored == stored) return c.ok;
  return hasher_.matches(pw, stored);
}

std::string PasswordWork::hash(const std::string& pw) const {
  for (const Made& m : made_)
    if (m.pw == pw) return m.hash;
  return hasher_.hash(pw);
}

}  // namespace tovra
