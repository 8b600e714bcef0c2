#pragma once
// Autostart with the user's session: one entry that starts the program hidden at log-on.
// Linux: the XDG autostart file ~/.config/autostart/VelmoraTovra.desktop; Windows: the
// value "VelmoraTovra" in the current user's Run key. The entry's presence is the
// setting; nothing else holds a copy of it.
#include <string>

namespace tovra::platform {

inline constexpr const char* AUTOSTART_NAME = "VelmoraTovra";

// Whether the entry exists, whatever it names; false on any system error.
bool autostart_get();

// Writes the entry for this program (on) or removes it (off); true on success, false
// when the system refused. Removing an entry that does not exist succeeds.
bool autostart_set(bool on);
// The same for the program at `program` (an absolute path).
bool autostart_set(bool on, const std::string& program);

// The program's absolute path for the entry: the started path made absolute against the
// working folder; the program file when the program was found by the PATH lookup.
std::string autostart_program();

// The command of the entry: the quoted program path and "--gizli".
std::string autostart_command(const std::string& program);

}  // namespace tovra::platform
