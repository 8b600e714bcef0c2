# Sourced by the installer tests. A Wine prefix of the test's own, linked to the shared
# one file by file (the registry, which Wine rewrites, is a copy), in which the stand-in
# netsh.exe takes the place of Windows' own and records each command line in
# $netsh_log. Gives $tmp, $run and the helpers below; at the test's end every program
# begun with `started` is ended and $tmp removed.
#   . wine_prefix.sh FAKE_NETSH_EXE
fake_netsh=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
run=$root/scripts/wine-run
base_prefix=$(ls -d "${TOVRA_WIN_CACHE:-$HOME/.cache/tovra-windows}"/wine-* | head -n 1)
unset DISPLAY TOVRA_WINE_DISPLAY WINEQT_QPA_PLATFORM
tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix
. "$root/tests/support/wine_prefix_copy.sh"
copy_wine_prefix "$base_prefix" "$WINEPREFIX" || { rm -rf "$tmp"; exit 1; }
# A new file, not the shared one's link, in place of Wine's netsh; Wine loads it instead
# of its builtin one only when told to.
cp --remove-destination "$fake_netsh" "$WINEPREFIX/drive_c/windows/system32/netsh.exe"
export WINEDLLOVERRIDES="mscoree,mshtml=;netsh.exe=n"
netsh_log=$tmp/netsh.log
: > "$netsh_log"
export TOVRA_FAKE_NETSH_LOG
TOVRA_FAKE_NETSH_LOG=$(winepath -w "$netsh_log" 2>/dev/null)

started_pids=()
cleanup() {
  for p in "${started_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# Runs the command after it in the background, ended at the test's end at the latest;
# its process id in $started_pid.
started() {
  "$@" &
  started_pid=$!
  started_pids+=("$started_pid")
}

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}
winpath() { winepath -w "$1" 2>/dev/null; }
# The netsh command lines recorded so far, one a line.
netsh_calls() { tr -d '\r' < "$netsh_log"; }
# Runs one Windows command line exactly as written, through a batch file: Wine quotes an
# argument with a blank in it, and the installer reads "/D=" and "_?=" only unquoted.
# The exit status is the command's.
win_line() {
  printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$1" > "$tmp/line.bat"
  timeout 120 "$run" cmd /c "$(winpath "$tmp/line.bat")"
}
