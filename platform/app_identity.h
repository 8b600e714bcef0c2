#pragma once
// The program's identity with the desktop shell.

namespace tovra::platform {

// Registers the application identity "Velmora Soft.Velmora Tovra" with the shell, where
// the shell knows one (Windows taskbar grouping); nothing elsewhere.
void register_app_identity();

}  // namespace tovra::platform
