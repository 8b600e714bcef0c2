// Measures one password check (PBKDF2-HMAC-SHA256, 120,000 rounds) on this machine.
#include <chrono>
#include <cstdio>

#include "common/hashing.h"

// The password is hashed once before the clock starts, then checked against that one hash 20 times
// in a row; the exit status is 0 only when all 20 checks matched.
int main() {
  const std::string stored = tovra::pass_hash("owner-password");
  const int rounds = 20;
  auto t0 = std::chrono::steady_clock::now();
  int ok = 0;
  for (int k = 0; k < rounds; ++k) ok += tovra::pass_ok("owner-password", stored);
  auto t1 = std::chrono::steady_clock::now();
  double ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
  std::printf("pass_ok: %.2f ms per check (%d of %d matched)\n", ms, ok, rounds);
  return ok == rounds ? 0 : 1;
}
