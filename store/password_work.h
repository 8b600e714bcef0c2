#pragma once
// Password hashing kept out of the Store lock. A PBKDF2 hash takes tens of milliseconds,
// and whoever holds the lock holds every till, so an action that hashes does it before
// its transaction: it reads the stored hash under the lock, hashes with no lock held, and
// its handler, under the lock again, uses that result only while the stored hash is
// still the one it was checked against; otherwise it hashes again there.
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The password hashes of the shop; injected into the Store, with PBKDF2 (common/hashing.h)
// as the real default.
class PasswordHasher {
 public:
  virtual ~PasswordHasher() = default;
  // A new stored hash of `pw` with a fresh salt.
  virtual std::string hash(const std::string& pw) = 0;
  // Whether `pw` matches the stored hash `stored`.
  virtual bool matches(const std::string& pw, const std::string& stored) = 0;
};

// The default: pass_hash and pass_ok.
PasswordHasher& pbkdf2_hasher();

// The hashing one request did ahead of its transaction, and the way its handler asks for
// it: an answer kept for exactly the same inputs is given back, any other is computed.
class PasswordWork {
 public:
  explicit PasswordWork(PasswordHasher& hasher) : hasher_(hasher) {}

  // Checks `pw` against `stored` now and keeps the verdict; call with no lock held.
  bool check_ahead(const std::string& pw, const std::string& stored);
  // Hashes `pw` now and keeps the hash; call with no lock held.
  void hash_ahead(const std::string& pw);

  // The verdict of `pw` against `stored`: the kept one for the same two texts, else
  // checked now.
  bool matches(const std::string& pw, const std::string& stored) const;
  // A stored hash of `pw`: the one made ahead for the same text, else made now.
  std::string hash(const std::string& pw) const;

 private:
  struct Check {
    std::string pw, stored;
    bool ok;
  };
  struct Made {
    std::string pw, hash;
  };
  PasswordHasher& hasher_;
  std::vector<Check> checks_;
  std::vector<Made> made_;
};

}  // namespace tovra
