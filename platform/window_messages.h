#pragma once
// The system's messages to the window that the toolkit passes on without acting on
// them: on Windows, read from the message QWidget::nativeEvent gives; Linux has none.
namespace tovra::platform {

// Whether `native` says the system's time or time zone has changed (WM_TIMECHANGE).
bool is_time_change(const void* native);
// Whether `native` says the session's end was cancelled after all (WM_ENDSESSION false).
bool is_session_end_cancelled(const void* native);

}  // namespace tovra::platform
