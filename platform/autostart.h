#pragma once
// Autostart with the user's session: one entry that starts the program hidden at log-on.
// Linux: the XDG autostart file ~/.config/autostart/VelmoraTovra.desktop; Windows: the
// value "VelmoraTovra" in the current user's Run key. The entry's presence is the
// setting; nothing else holds a copy of it, except that on Windows the Task Manager's
// Startup tab and the Settings app switch an entry off by marking it in the
// StartupApproved\Run key beside, leaving the Run value in place.
#include <string>

namespace tovra::platform {

inline constexpr const char* AUTOSTART_NAME = "VelmoraTovra";

// Whether the entry exists, whatever it names, and Windows has not switched it off;
// false on any system error.
bool autostart_get();

// Writes the entry for this program (on, clearing a Windows switch-off) or removes it
// (off); true on success, false when the system refused. Removing an entry that does
// not exist succeeds.
bool autostart_set(bool on);
// The same for the program at `program` (an absolute path).
bool autostart_set(bool on, const std::string& program);

// The program's absolute path for the entry: the started path made absolute against the
// working folder; the program file when the program was found by the PATH lookup.
std::string autostart_program();

// Whether a StartupApproved\Run value's data says the entry is switched off: its first
// byte is 03 (02 or 06 when on).
bool startup_approved_says_off(const std::string& data);

// The command of the entry: the quoted program path and "--gizli".
std::string autostart_command(const std::string& program);

}  // namespace tovra::platform
