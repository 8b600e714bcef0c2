#!/usr/bin/env bash
# The Windows program as a shop owner sees it, under Wine on an X server of its own
# (Xvfb) with Wine's display driver, on a PC whose names leave the code page: the user
# "Rəşad Ağagül" (his profile, so LOCALAPPDATA, is C:\users\Rəşad Ağagül), the shop's
# data folder and the program's own folder hold "ə", "ş", "ü" and "ğ":
#  - a start while another socket still holds the port (as after a copy that closed
#    with connections alive) waits for it, asks nothing, and serves once it is let go;
#  - a configured shop's window carries the exact title, with no font engine named to
#    it (the program chooses Qt's FreeType engine itself);
#  - its screenshot holds a QR code that reads (zbarimg) as http://<an IPv4 address of
#    this machine>:8790/, /ping answers on 8790 with the shop made in that data folder,
#    and the till's page comes from the web folder beside the program;
#  - the autostart switch writes the Run value "VelmoraTovra" exactly (read back from
#    Wine's reg export) and clears it again;
#  - a second start while the first serves opens the till in the browser found under
#    LOCALAPPDATA (a stand-in that records its command line) and ends;
#  - "yes" on the close question ends the program with the day's backup written;
#  - the end of the Windows session (wineboot --end-session) ends a serving program
#    without a question, its backup written, and a start after it serves at once.
#   real_window.sh QX_TOVRA_EXE TOVRA_SERVE_EXE FAKE_BROWSER_EXE PORT_HOLDER_EXE TITLE
set -euo pipefail
exe=$1 serve=$2 fake_browser=$3 port_holder=$4 title=$5
# Wine reads the user, the environment and file names in the locale's character set.
export LC_ALL=C.UTF-8
export USER="Rəşad Ağagül"
# A Wine prefix of this test's own, so that its Wine server and desktop are its own: the
# first Wine program of a server decides the display of all (the other Windows tests
# run without one). Wine makes the user's profile folder on first use.
. "$(dirname "$0")/../../support/wine_test.sh"
# On a failure the last screenshot is kept in the test's working folder.
fail() {
  echo "FAIL: $*" >&2
  if [ -f "$tmp/shot.png" ]; then cp "$tmp/shot.png" real_window_failed.png; fi
  exit 1
}
# Seconds since the time $1 (an $EPOCHREALTIME), to a tenth.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

start_xvfb

# The program in a folder of its own, with the till's web folder beside it.
program_dir="$tmp/Tovra Gülşən Rəğbət"
mkdir -p "$program_dir/web"
cp "$exe" "$program_dir/qx_tovra.exe"
cp "$(dirname "$exe")/qx_tovra.ico" "$program_dir/"
echo "<title>kassa-səhifəsi</title>" > "$program_dir/web/index.html"
program=$program_dir/qx_tovra.exe
shop="$tmp/Dükan Rəşad Ağa"
data=$shop/data
export QX_TOVRA_DIR
QX_TOVRA_DIR=$(winpath "$data")
[[ $QX_TOVRA_DIR == *"Dükan Rəşad Ağa"* ]] || fail "winepath gave $QX_TOVRA_DIR"

step "a configured shop (tovra-serve.exe --setup) in $QX_TOVRA_DIR"
configured_shop "$serve" "$data"

step "a start while the port is held"
timeout 300 "$run" "$port_holder" 8790 300 > "$tmp/holder.log" 2>&1 &
holder=$!
pids+=($holder)
wait_for 60 grep -q held "$tmp/holder.log" || fail "the port holder did not bind: $(cat "$tmp/holder.log")"
# No font engine named: the program chooses it (Qt's native one crashes under Wine in
# the status screen's font fallback).
start_program first
first=$program_pid
wait_for 90 has_title || fail "no window titled \"$title\" on $display: $(xwininfo -display "$display" -root -tree 2>&1 | grep '"' | head -n 5; tail -n 5 "$tmp/first.log")"
sleep 2
! ping_ok || fail "/ping answers while the port is held"
kill "$holder"; wait "$holder" 2>/dev/null || true
let_go=$EPOCHREALTIME
wait_for 30 ping_ok || fail "/ping does not answer on 8790 once the port is let go"
echo "served $(since "$let_go") s after the port was let go"
! box || fail "a box came up while the start waited"
! ended "$first" || fail "the first copy ended"

step "the shop's folder and the program's folder"
curl -sf http://127.0.0.1:8790/ping | grep -qF '"biz": "Dadlı Künc"' || fail "ping: $(curl -s http://127.0.0.1:8790/ping)"
curl -sf http://127.0.0.1:8790/ | grep -qF "kassa-səhifəsi" || fail "the till's page: $(curl -s http://127.0.0.1:8790/ | head -c 200)"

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
# The value's data as the registry holds it, from reg's export (UTF-16, so every letter
# survives), unescaped; nothing when there is none.
run_value() {
  rm -f "$tmp/run.reg"
  timeout 60 "$run" reg export "$run_key" "$(winpath "$tmp")\\run.reg" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$tmp/run.reg" | tr -d '\r' | sed -n 's/^"VelmoraTovra"="\(.*\)"$/\1/p' |
    sed 's/\\"/"/g; s/\\\\/\\/g'
}
# Asked again on each try of a wait (a "$(run_value)" argument would be read once).
has_run_value() { [ -n "$(run_value)" ]; }
no_run_value() { [ -z "$(run_value)" ]; }
if has_run_value; then timeout 60 "$run" reg delete "$run_key" /v VelmoraTovra /f >/dev/null 2>&1 || true; fi
at=$(switch_at || true)
[ -n "$at" ] || fail "the autostart switch is not on the screen"
click_at $at
wait_for 30 has_run_value || fail "switching on wrote no Run value"
value=$(run_value)
want="\"$(winpath "$program")\" --gizli"
echo "Run value: $value"
[ "$value" = "$want" ] || fail "Run value: $value, not $want"
[ -z "$(switch_at || true)" ] || fail "the switch still looks off"
click_at $at
wait_for 30 no_run_value || fail "switching off left the Run value: $(run_value)"

step "a second start opens the till through the browser under LOCALAPPDATA"
browser_dir="$WINEPREFIX/drive_c/users/$USER/AppData/Local/Google/Chrome/Application"
mkdir -p "$browser_dir"
cp "$fake_browser" "$browser_dir/chrome.exe"
(cd "$tmp" && TOVRA_FAKE_BROWSER_LOG=$(winpath "$tmp/browser.log") exec timeout 120 "$run" "$program") \
  > "$tmp/second.log" 2>&1 || fail "the second start failed: $(tr -d '\r' < "$tmp/second.log")"
wait_for 30 test -s "$tmp/browser.log" || fail "the browser was not started"
line=$(tr -d '\r' < "$tmp/browser.log")
echo "browser: $line"
[[ $line == *"Rəşad Ağagül\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"* ]] || fail "not the LOCALAPPDATA browser: $line"
for arg in '--kiosk-printing' "--user-data-dir=$(winpath "$shop")\\brauzer" '--app=http://localhost:8790/'; do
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
wait_for 30 box || fail "no close question: $(xwininfo -root -tree | grep -F qx_tovra.exe)"
import -window root "$tmp/shot.png" || true
xdotool key Return
wait_for 60 ended "$first" || fail "the program still runs after yes"
after=$(backup_id || true)
[ -n "$after" ] || fail "no backup of the day"
[ "$after" != "$before" ] || fail "the day's backup was not written at the close"

step "the end of the Windows session"
start_program third
third=$program_pid
wait_for 90 has_title || fail "the third start shows no window: $(tail -n 5 "$tmp/third.log")"
wait_for 60 ping_ok || fail "the third start does not serve"
before=$(backup_id || true)
asked=$EPOCHREALTIME
timeout 180 "$run" wineboot --end-session >/dev/null 2>&1 &
pids+=($!)
wait_for 120 ended "$third" || fail "the program still runs 120 s after the session's end"
echo "ended $(since "$asked") s after the session's end began"
! ping_ok || fail "/ping still answers after the session's end"
after=$(backup_id || true)
[ "$after" != "$before" ] || fail "no closing backup at the session's end"
wait_for 60 ended "${pids[-1]}" || true

step "a start after the session's end"
# It finds the closing mark given back: no wait for a closing copy.
started=$EPOCHREALTIME
start_program fourth
wait_for 60 ping_ok || fail "the start after the session's end does not serve"
echo "served $(since "$started") s after the start"
echo "real window: passed"
