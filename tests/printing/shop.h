#pragma once
// A configured shop with an owner, and a device logged in to it through the API.
#include <gtest/gtest.h>

#include <string>

#include "store/hashing.h"
#include "store/store.h"

namespace tovra::testing {

inline constexpr const char* SHOP_PHONE = "994501234567";
inline constexpr const char* SHOP_PASS = "Parol-2025";

// Writes the owner account and an owner staff member straight into the database.
inline void set_up_shop(Store& st) {
  st.set_meta("phone", SHOP_PHONE);
  st.set_meta("biz", "Dadlı Döner");
  st.set_meta("owner", "Elvin");
  st.set_meta("salt", "0123456789abcdef");
  st.set_meta("pass_hash", pass_hash(SHOP_PASS));
  st.q("INSERT INTO staff(name, role, pin_hash, active, can_set, created_at) VALUES (?, ?, ?, 1, 1, ?)",
       {"Elvin", "owner", pin_hash("0123456789abcdef", "1234"), "2025-03-01 10:00:00"});
}

// Logs a device in with the owner's phone and password; gives the session headers.
inline Headers log_in(Store& st) {
  Json req = {{"a", "login"}, {"phone", "050 123 45 67"}, {"pass", SHOP_PASS}};
  auto [code, reply] = st.api(req, {{"user-agent", "test till"}}, "192.168.1.20");
  EXPECT_EQ(code, 200) << reply.dump();
  return {{"x-token", reply.value("token", std::string())}};
}

}  // namespace tovra::testing
