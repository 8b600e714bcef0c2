#pragma once
// The headless harness's process set-up, and how it learns that it should stop: SIGINT or
// SIGTERM on Linux, a console control event (Ctrl+C, Ctrl+Break, close, log-off,
// shut-down) on Windows.
namespace tovra::harness {

// Call first in main(), before any thread starts.
void prepare_process();
// Blocks until a stop is requested.
void wait_for_stop_request();

}  // namespace tovra::harness
