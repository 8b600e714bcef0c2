#!/usr/bin/env bash
# The Windows program as a shop owner sees it, under Wine on an X server of its own
# (Xvfb) with Wine's display driver:
#  - a configured shop's window carries the exact title;
#  - its screenshot holds a QR code that reads (zbarimg) as http://<an IPv4 address of
#    this machine>:8790/, and /ping answers on 8790;
#  - the autostart switch writes the Run value "VelmoraTovra" (read with Wine's reg) and
#    clears it again;
#  - a second start while the first serves opens the till in the browser found at one
#    of the candidate paths (a stand-in that records its command line) and ends;
#  - "yes" on the close question ends the program with the day's backup written.
#   real_window.sh QX_TOVRA_EXE TOVRA_SERVE_EXE FAKE_BROWSER_EXE TITLE
set -euo pipefail
exe=$1 serve=$2 fake_browser=$3 title=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
run=$root/scripts/wine-run
base_prefix=${WINEPREFIX:-$(ls -d "${TOVRA_WIN_CACHE:-$HOME/.cache/tovra-windows}"/wine-* | head -n 1)}
export WINEDEBUG=-all
unset DISPLAY TOVRA_WINE_DISPLAY WINEQT_QPA_PLATFORM
tmp=$(mktemp -d)
# A Wine prefix of this test's own, so that its Wine server and desktop are its own: the
# first Wine program of a server decides the display of all (the other Windows tests
# run without one). Linked to the shared one file by file; the registry, which Wine
# rewrites, is a copy.
export WINEPREFIX=$tmp/prefix
cp -al "$base_prefix" "$WINEPREFIX"
for reg in "$WINEPREFIX"/*.reg; do cp --remove-destination "$base_prefix/$(basename "$reg")" "$reg"; done
pids=()
browser_copy=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  if [ -n "$browser_copy" ]; then rm -f "$browser_copy"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# On a failure the last screenshot is kept in the test's working folder.
fail() {
  echo "FAIL: $*" >&2
  if [ -f "$tmp/shot.png" ]; then cp "$tmp/shot.png" real_window_failed.png; fi
  exit 1
}
step() { echo "-- $*"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do
    if "$@" 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  return 1
}
# Whether the background job $1 has ended (a job not yet waited for is a zombie).
ended() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -z "$state" ] || [[ $state == Z* ]]
}
winpath() { winepath -w "$1" 2>/dev/null; }
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# The X server: Xvfb writes the display number it took to the descriptor -displayfd names.
exec {fd}> "$tmp/display"
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec {fd}>&-
wait_for 20 test -s "$tmp/display" || fail "Xvfb did not start"
display=:$(head -n 1 "$tmp/display")
# Every Wine program here, winepath included, sees the display.
export DISPLAY=$display TOVRA_WINE_DISPLAY=$display

data=$tmp/shop/data
export QX_TOVRA_DIR
QX_TOVRA_DIR=$(winpath "$data")

step "a configured shop (tovra-serve.exe --setup)"
timeout 120 "$run" "$serve" --port 8791 --setup "Dadlı Künc" "Aysel" "+994501234567" "parol123" "1234" \
  > "$tmp/serve.log" 2>&1 &
serve_pid=$!
pids+=($serve_pid)
wait_for 90 grep -q "listening on" "$tmp/serve.log" || fail "tovra-serve.exe: $(cat "$tmp/serve.log")"
kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true

step "the window"
# Qt's FreeType font engine: with its native one the program crashes under Wine 8 in the
# font fallback of the status screen's text layout (inside Wine's GDI and DirectWrite).
WINEQT_QPA_PLATFORM=windows:fontengine=freetype timeout 300 "$run" "$exe" > "$tmp/first.log" 2>&1 &
first=$!
pids+=($first)
has_title() { xwininfo -display "$display" -root -tree | grep -qF "\"$title\""; }
wait_for 90 has_title || fail "no window titled \"$title\" on $display: $(xwininfo -display "$display" -root -tree 2>&1 | grep '"' | head -n 5; tail -n 5 "$tmp/first.log")"
wait_for 30 curl -sf -o /dev/null http://127.0.0.1:8790/ping || fail "/ping does not answer on 8790"

step "the QR code"
decoded=
read_code() {
  import -display "$display" -window root "$tmp/shot.png" &&
    decoded=$(zbarimg -q --raw -Sdisable -Sqrcode.enable "$tmp/shot.png")
}
wait_for 30 read_code || fail "no QR code in the screenshot"
echo "decoded: $decoded"
[[ $decoded =~ ^http://([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+):8790/$ ]] || fail "not an IPv4 till address: $decoded"
ipv4=${BASH_REMATCH[1]}
[[ $ipv4 != 127.* ]] || fail "the loopback address: $decoded"
ip -4 -o addr show | grep -qF " $ipv4/" || fail "$ipv4 is not an address of this machine"

step "the autostart switch"
# The switch's track while off, the one place of its colour on the screen: its middle.
switch_at() {
  import -display "$display" -window root "$tmp/shot.png" || return 0
  convert "$tmp/shot.png" txt:- | awk -F'[,: ]+' \
    'index($0, "#4A4D50") { x += $1; y += $2; n++ } END { if (n > 100) printf "%d %d", x / n, y / n }'
}
click_at() { xdotool mousemove $1 $2 click 1; }
# The value as reg shows it; nothing when reg finds none (it says so on standard output).
run_value() {
  local out
  if out=$(timeout 60 "$run" reg query "$run_key" /v VelmoraTovra 2>/dev/null); then printf '%s' "$out" | tr -d '\r'; fi
}
if [ -n "$(run_value)" ]; then timeout 60 "$run" reg delete "$run_key" /v VelmoraTovra /f >/dev/null 2>&1 || true; fi
at=$(switch_at || true)
[ -n "$at" ] || fail "the autostart switch is not on the screen"
click_at $at
wait_for 30 test -n "$(run_value)" || fail "switching on wrote no Run value"
value=$(run_value)
echo "$value" | grep -qE 'VelmoraTovra +REG_SZ +".*qx_tovra\.exe" --gizli$' || fail "Run value: $value"
[ -z "$(switch_at || true)" ] || fail "the switch still looks off"
click_at $at
wait_for 30 test -z "$(run_value)" || fail "switching off left the Run value: $(run_value)"

step "a second start opens the till through the browser"
local_appdata=$(timeout 60 "$run" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
browser_dir=$(winepath -u "$local_appdata\\Google\\Chrome\\Application" 2>/dev/null)
mkdir -p "$browser_dir"
[ ! -e "$browser_dir/chrome.exe" ] || fail "a chrome.exe is there already"
browser_copy=$browser_dir/chrome.exe
cp "$fake_browser" "$browser_copy"
TOVRA_FAKE_BROWSER_LOG=$(winpath "$tmp/browser.log") timeout 120 "$run" "$exe" > "$tmp/second.log" 2>&1 || \
  fail "the second start failed: $(tr -d '\r' < "$tmp/second.log")"
wait_for 30 test -s "$tmp/browser.log" || fail "the browser was not started"
line=$(tr -d '\r' < "$tmp/browser.log")
echo "browser: $line"
for arg in '--kiosk-printing' "--user-data-dir=$(winpath "$tmp/shop")\\brauzer" '--app=http://localhost:8790/'; do
  [[ $line == *"$arg"* ]] || fail "browser command line lacks $arg: $line"
done
! ended "$first" || fail "the first copy ended"

step "closing: yes"
backup_id() { stat -c %i "$data"/backups/tovra_*.db 2>/dev/null | head -n 1; }
before=$(backup_id || true)
# As the close box of the title bar does: taskkill without /f asks the program's windows
# to close (WM_CLOSE). The question is modal and has the focus; Return takes its default
# answer, yes.
timeout 60 "$run" taskkill /im qx_tovra.exe >/dev/null 2>&1 || fail "taskkill failed"
# The question's title is the product's name alone.
question() { xwininfo -root -tree | grep -qF "\"${title% *}\": (\"qx_tovra.exe\""; }
wait_for 30 question || fail "no close question: $(xwininfo -root -tree | grep -F qx_tovra.exe)"
import -window root "$tmp/shot.png" || true
xdotool key Return
wait_for 60 ended "$first" || fail "the program still runs after yes"
after=$(backup_id || true)
[ -n "$after" ] || fail "no backup of the day"
[ "$after" != "$before" ] || fail "the day's backup was not written at the close"
echo "real window: passed"
