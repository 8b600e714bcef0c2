#pragma once
// How the system reports a listening port that another socket holds: the window shows
// this text after "Server açılmadı (port 8790 məşğuldur?):".
#include <system_error>

namespace tovra::testing {

void expect_port_taken(const std::system_error& e);

}  // namespace tovra::testing
