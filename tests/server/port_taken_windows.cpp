#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

#include "tests/server/port_taken.h"

namespace tovra::testing {

// The listener holds its port with SO_EXCLUSIVEADDRUSE: a second bind is refused as in
// use (WSAEADDRINUSE) or, where the holder's exclusive claim is what refuses it, as
// access denied (WSAEACCES, which Wine reports).
void expect_port_taken(const std::system_error& e) {
  int code = e.code().value();
  EXPECT_TRUE(code == WSAEADDRINUSE || code == WSAEACCES) << code;
  EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u) << e.what();
}

}  // namespace tovra::testing
