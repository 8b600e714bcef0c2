#pragma once
// The program's course from start to end.
#include "store/store.h"

namespace tovra::desktop {

// Reads the hidden-start flag, sets up the toolkit and runs `start`; the exit status.
int run(int argc, char** argv);

// With the toolkit set up: when a copy already serves the shop, opens the till (unless
// `hidden`) and returns 0, or 1 with a one-line message on the standard error when the
// till cannot be opened; otherwise, once a copy that is closing has closed the database,
// builds the window and runs its event loop. A Store
// that cannot be made is reported in an error box and gives 1. `deps`: the Store's
// collaborators (the program passes the real defaults).
int start(bool hidden, StoreDeps deps = {});

}  // namespace tovra::desktop
