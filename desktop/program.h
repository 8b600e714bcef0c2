#pragma once
// The program's course from start to end.

namespace tovra::desktop {

// Reads the hidden-start flag, sets up the toolkit and runs `start`; the exit status.
int run(int argc, char** argv);

// With the toolkit set up: when a copy already serves the shop, opens the till (unless
// `hidden`) and returns 0, or 1 with a one-line message on the standard error when the
// till cannot be opened; otherwise builds the window and runs its event loop. A Store
// that cannot be made is reported in an error box and gives 1.
int start(bool hidden);

}  // namespace tovra::desktop
