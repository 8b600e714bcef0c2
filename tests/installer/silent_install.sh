#!/usr/bin/env bash
# The installer under Wine, as an administrator runs it without questions: "setup.exe /S"
# puts the program, its icon, the uninstaller, the Start-menu entry and the uninstall key
# in place, and the installed program starts; "uninstall.exe /S" takes them away again
# and leaves the shop's data folders (QX_TOVRA_DIR and C:\Velmora\Tovra\data) as they were.
#   silent_install.sh SETUP_EXE
set -euo pipefail
setup=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$root/scripts/wine-run
prefix=$(ls -d "${TOVRA_WIN_CACHE:-$HOME/.cache/tovra-windows}"/wine-* | head -n 1)
export WINEPREFIX=${WINEPREFIX:-$prefix}
unset DISPLAY
tmp=$(mktemp -d)
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}

dir="$WINEPREFIX/drive_c/Program Files/Velmora Tovra"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora Tovra.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraTovra'
if [ -e "$dir" ]; then fail "$dir is there before the install"; fi

# The default data folder: a file of the shop's, made here when there is none.
default_data="$WINEPREFIX/drive_c/Velmora/Tovra/data"
marker=$default_data/tovra.db
made_marker=
if [ ! -e "$marker" ]; then
  mkdir -p "$default_data" && echo "the shop's database" > "$marker" && made_marker=1
fi
before=$(sha256sum "$marker")

timeout 120 "$run" "$setup" /S || fail "setup.exe /S failed"
for f in qx_tovra.exe qx_tovra.ico uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
[ -d "$dir/web" ] || fail "no web folder"
cmp -s "$dir/qx_tovra.exe" "$(dirname "$setup")/qx_tovra.exe" || fail "the installed program differs from the built one"
[ -f "$menu" ] || fail "no Start-menu entry"
timeout 60 "$run" reg query "$key" /v UninstallString > "$tmp/key.txt" || fail "no uninstall key"
grep -qF 'C:\Program Files\Velmora Tovra\uninstall.exe' "$tmp/key.txt" || fail "uninstall key: $(cat "$tmp/key.txt")"

# The installed program starts (offscreen, on a data folder of its own): it makes its
# database there and shows the set-up screen.
data=$tmp/shop/data
WINEQT_QPA_PLATFORM=offscreen QX_TOVRA_DIR=$(winepath -w "$data" 2>/dev/null) \
  timeout 120 "$run" "$dir/qx_tovra.exe" &
program_pid=$!
wait_for 60 test -s "$data/tovra.db" || fail "the installed program made no database"
kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended"
kill "$program_pid"; wait "$program_pid" 2>/dev/null || true
program_pid=
data_before=$(cd "$data" && ls -A)

timeout 120 "$run" "$dir/uninstall.exe" /S || fail "uninstall.exe /S failed"
# The uninstaller goes on from a copy of itself in the temporary folder, so each of its
# removals is waited for.
wait_for 60 test ! -e "$dir" || fail "left behind: $(ls -A "$dir")"
wait_for 60 test ! -e "$menu" || fail "the Start-menu entry is still there"
key_gone() { ! timeout 60 "$run" reg query "$key" >/dev/null 2>&1; }
wait_for 60 key_gone || fail "the uninstall key is still there"
[ "$(sha256sum "$marker")" = "$before" ] || fail "the default data folder was changed"
[ "$(cd "$data" && ls -A)" = "$data_before" ] || fail "the program's data folder was changed"
if [ -n "$made_marker" ]; then rm -f "$marker"; rmdir -p "$default_data" 2>/dev/null || true; fi
echo "installer: silent install, start and uninstall passed"
