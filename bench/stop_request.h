#pragma once
// How the headless harness learns that it should stop: SIGINT or SIGTERM on Linux, a
// console control event (Ctrl+C, Ctrl+Break, close, log-off, shut-down) on Windows.
namespace tovra::harness {

// Call first in main(), before any thread starts.
void prepare_stop_request();
// Blocks until a stop is requested.
void wait_for_stop_request();

}  // namespace tovra::harness
