#pragma once
// A set-up shop and logged-in devices for the tests of the set-up and owner actions.
#include <string>

#include "store/json_text.h"
#include "store/store.h"
#include "tests/support/sandbox.h"

namespace tovra::testing {

inline constexpr const char* kSetupPhone = "050 123 45 67";
inline constexpr const char* kSetupPass = "sirr123";
inline constexpr const char* kSetupPin = "1234";

class OwnerShopTest : public StoreTest {
 protected:
  // Sets the shop up (owner "Əli", PIN 1234) and logs one device in as the owner.
  void SetUp() override;

  // Logs a new device in; its headers carry the owner's id and PIN.
  Headers login(const std::string& ip = "10.0.0.2");
  // The headers of a logged-in device with another staff member's id and PIN.
  static Headers as(const Headers& device, std::int64_t staff_id, const std::string& pin);

  std::pair<int, Json> call(const std::string& request_json, const Headers& h,
                            const std::string& ip = "10.0.0.2");
  // Adds a staff member through "staff_save" and returns the new id.
  std::int64_t add_staff(const std::string& name, const std::string& role, const std::string& pin,
                         bool cs = false);
  std::int64_t staff_id(const std::string& name);
  std::int64_t count(const std::string& sql);

  Headers owner_;  // the first device, logged in as the owner
  std::int64_t owner_id_ = 0;
};

// Compact JSON text of a value, for comparing replies against literal text.
inline std::string text(const Json& v) { return json_text(v, JsonStyle::Keep); }

}  // namespace tovra::testing
