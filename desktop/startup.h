#pragma once
// Start-up of the program: the hidden-start flag, the probe for a copy that already
// serves the shop, files beside the program, and opening the till in a browser.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/server.h"

namespace tovra::desktop {

inline constexpr const char* HIDDEN_FLAG = "--gizli";
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{400};
// The longest a start waits for a closing copy to close the database.
inline constexpr std::chrono::milliseconds CLOSING_WAIT{30000};

// Whether one of the arguments after the program path is exactly "--gizli".
bool hidden_start(int argc, const char* const* argv);

// Whether something accepts a TCP connection on 127.0.0.1:`port` within `timeout`.
// Nothing is sent. Throws when the socket itself cannot be made.
bool port_busy(int port, std::chrono::milliseconds timeout = PROBE_TIMEOUT);

// The path of `name` in the first folder beside the program that holds it (the program
// file's folder, then the started path's); nothing when neither does.
std::optional<std::string> asset(const std::string& name);

// The first browser candidate that is an existing regular file.
std::optional<std::string> browser_path();

// The file of the closing copy's mark (platform/closing_lock.h): "tovra.closing" in the
// data folder (not created here).
std::string closing_mark_path();

// The error box of a server that could not start on `port`: the system's own text `why`
// under a first line that says whether the port is held by something else or, when
// `forbidden_by_system`, kept by Windows itself.
std::string server_failure_text(int port, const std::string& why, bool forbidden_by_system);

// "http://localhost:PORT/".
std::string kassa_url(int port);
// The browser profile folder: "brauzer" beside the data folder (absolute, not created).
std::string profile_dir();
// The browser's command line: the program and its three arguments.
std::vector<std::string> browser_command(const std::string& browser, const std::string& profile,
                                         const std::string& url);

// Opens the till in the browser: an app window of the first browser found, with its own
// profile folder; the system's default browser when there is none. Failures to make the
// folders or start the browser reach the caller.
void open_kassa(int port = PORT);

}  // namespace tovra::desktop
