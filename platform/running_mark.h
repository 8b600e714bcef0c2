#pragma once
// The mark of a running copy of the program, which the installer and the uninstaller
// look for before they replace or remove it. Windows: a named mutex in the global
// namespace, so that a copy in any user's session is seen; the process holds it until it
// ends. Elsewhere there is no installer and nothing is held.

namespace tovra::platform {

// The mutex's name. The installer (cmake/installer.nsi) reads it from this line.
inline constexpr wchar_t running_mark_name[] = LR"(Global\VelmoraTovra.Running)";

// Takes the mark for the rest of the process's life; a second call changes nothing. A
// mark that cannot be made (another user's copy holds one this user may not open) is
// left to that copy.
void hold_running_mark();

}  // namespace tovra::platform
