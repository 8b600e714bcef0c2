# Sourced by the installer tests. A Wine prefix of the test's own (tests/support/
# wine_test.sh, which gives $tmp, $run and its helpers), in which the stand-in netsh.exe
# takes the place of Windows' own and records each command line in $netsh_log.
#   . wine_prefix.sh FAKE_NETSH_EXE
fake_netsh=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/wine_test.sh"
# A new file, not the shared one's link, in place of Wine's netsh; Wine loads it instead
# of its builtin one only when told to.
cp --remove-destination "$fake_netsh" "$WINEPREFIX/drive_c/windows/system32/netsh.exe"
export WINEDLLOVERRIDES="mscoree,mshtml=;netsh.exe=n"
netsh_log=$tmp/netsh.log
: > "$netsh_log"
export TOVRA_FAKE_NETSH_LOG
TOVRA_FAKE_NETSH_LOG=$(winpath "$netsh_log")

# Runs the command after it in the background, ended at the test's end at the latest;
# its process id in $started_pid.
started() {
  "$@" &
  started_pid=$!
  pids+=("$started_pid")
}

# The netsh command lines recorded so far, one a line.
netsh_calls() { tr -d '\r' < "$netsh_log"; }
# Runs one Windows command line exactly as written, through a batch file: Wine quotes an
# argument with a blank in it, and the installer reads "/D=" and "_?=" only unquoted.
# The exit status is the command's.
win_line() {
  printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$1" > "$tmp/line.bat"
  timeout 120 "$run" cmd /c "$(winpath "$tmp/line.bat")"
}
