#!/usr/bin/env bash
# The installer's life cycle under Wine, as an administrator runs it without questions
# (/S), in a Wine prefix of its own whose netsh.exe is a stand-in that records its calls:
#  - an earlier version installed into a folder of its own adds the firewall rule (old
#    rules naming the program deleted first, then one inbound allow rule);
#  - while that version's program runs (it holds no running mark, only its file), the
#    new installer ends with status 2 and changes nothing;
#  - the upgrade goes into the earlier folder, replaces the program and writes the
#    install log with the firewall calls;
#  - while a copy of the program runs (its mark alone tells), the installer, and while
#    the installed program runs, the uninstaller end with status 2 and change nothing;
#  - a netsh that fails is logged and the install still succeeds;
#  - the uninstall deletes the program's firewall rules, the autostart value, the files,
#    the Start-menu entry and the uninstall key, and leaves the shop's data folders
#    (QX_TOVRA_DIR and C:\Velmora\Tovra\data) as they were.
#   silent_install.sh SETUP_EXE OLD_SETUP_EXE FAKE_NETSH_EXE QX_TOVRA_EXE
set -euo pipefail
setup=$1 old_setup=$2 built_program=$4
. "$(dirname "$0")/wine_prefix.sh" "$3"
[[ $(basename "$setup") =~ ^velmora-tovra-(.+)-setup\.exe$ ]] || fail "not an installer's name: $setup"
version=${BASH_REMATCH[1]}

win_dir='C:\Kassa\Velmora Tovra'
dir="$WINEPREFIX/drive_c/Kassa/Velmora Tovra"
default_dir="$WINEPREFIX/drive_c/Program Files/Velmora Tovra"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora Tovra.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraTovra'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
netsh='"C:\windows\system32\netsh.exe"'
delete_call="$netsh advfirewall firewall delete rule name=all program=\"$win_dir\\qx_tovra.exe\""
add_call="$netsh advfirewall firewall add rule name=\"Velmora Tovra\" dir=in action=allow program=\"$win_dir\\qx_tovra.exe\" enable=yes profile=any protocol=tcp localport=8790 remoteip=localsubnet"

# One value of a registry key as reg shows it; nothing when there is none.
reg_value() {
  timeout 60 "$run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print }' || true
}
# What an install or uninstall changes: the installed files with their contents, the
# uninstall key's version and the firewall calls.
state() {
  if [ -d "$dir" ]; then (cd "$dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum); fi
  reg_value "$key" DisplayVersion
  netsh_calls
}
install_log() { iconv -f UTF-16 -t UTF-8 "$dir/install.log" | tr -d '\r'; }
# Starts the program (offscreen, on the data folder $2) from the Windows path $1 and
# waits until it has made its database; its process id in $program.
start_program() {
  local data=$2
  mkdir -p "$data"
  WINEQT_QPA_PLATFORM=offscreen QX_TOVRA_DIR=$(winpath "$data") started timeout 300 "$run" "$1"
  program=$started_pid
  wait_for 90 test -s "$data/tovra.db" || fail "$1 made no database"
  kill -0 "$program" 2>/dev/null || fail "$1 ended"
}
stop_program() { kill "$program"; wait "$program" 2>/dev/null || true; }

# The default data folder: a file of the shop's, made here when there is none.
default_data="$WINEPREFIX/drive_c/Velmora/Tovra/data"
marker=$default_data/tovra.db
if [ ! -e "$marker" ]; then mkdir -p "$default_data" && echo "the shop's database" > "$marker"; fi
before=$(sha256sum "$marker")

step "version 1.4.0 into a folder of its own, with its firewall rule"
win_line "$(winpath "$old_setup") /S /D=$win_dir" || fail "the earlier version's setup failed"
[ -f "$dir/qx_tovra.exe" ] || fail "the earlier version is not in $dir"
[ "$(reg_value "$key" DisplayVersion)" = 1.4.0 ] || fail "uninstall key: version $(reg_value "$key" DisplayVersion)"
[ "$(netsh_calls)" = "$delete_call"$'\n'"$add_call" ] || fail "netsh calls of the install: $(netsh_calls)"

step "an install while version 1.4.0 runs ends with status 2 and changes nothing"
old_data=$tmp/old/data
mkdir -p "$old_data"
QX_TOVRA_DIR=$(winpath "$old_data") started timeout 300 "$run" "$win_dir\\qx_tovra.exe" --port 0 > "$tmp/old.log" 2>&1
program=$started_pid
wait_for 90 grep -q "listening on" "$tmp/old.log" || fail "version 1.4.0 did not start: $(cat "$tmp/old.log")"
unchanged=$(state)
status=0
timeout 120 "$run" "$setup" /S || status=$?
[ "$status" = 2 ] || fail "setup.exe /S while version 1.4.0 runs: status $status"
[ "$(state)" = "$unchanged" ] || fail "the refused install changed: $(diff <(echo "$unchanged") <(state))"
stop_program

step "the upgrade goes into the earlier folder"
timeout 120 "$run" "$setup" /S || fail "setup.exe /S failed"
[ ! -e "$default_dir" ] || fail "the upgrade went to $default_dir"
for f in qx_tovra.exe qx_tovra.ico uninstall.exe install.log; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
[ -d "$dir/web" ] || fail "no web folder"
cmp -s "$dir/qx_tovra.exe" "$built_program" || fail "the installed program is not the new one"
[ -f "$menu" ] || fail "no Start-menu entry"
[ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "uninstall key: version $(reg_value "$key" DisplayVersion)"
[ "$(reg_value "$key" UninstallString)" = "\"$win_dir\\uninstall.exe\"" ] ||
  fail "uninstall key: $(reg_value "$key" UninstallString)"
[ "$(netsh_calls)" = "$delete_call"$'\n'"$add_call"$'\n'"$delete_call"$'\n'"$add_call" ] ||
  fail "netsh calls of the upgrade: $(netsh_calls)"
expected_log="Velmora Tovra $version: $win_dir
netsh: $delete_call
netsh exit 0: Ok.
netsh: $add_call
netsh exit 0: Ok.
firewall: TCP port 8790 of qx_tovra.exe is open to the local subnet"
[ "$(install_log)" = "$expected_log" ] || fail "install log: $(diff <(echo "$expected_log") <(install_log))"
echo "install log:"; install_log | sed 's/^/  /'

step "an install while a copy of the program runs elsewhere (its mark alone) ends with status 2"
start_program "$(winpath "$built_program")" "$tmp/copy/data"
unchanged=$(state)
status=0
timeout 120 "$run" "$setup" /S || status=$?
[ "$status" = 2 ] || fail "setup.exe /S while the program runs: status $status"
[ "$(state)" = "$unchanged" ] || fail "the refused install changed: $(diff <(echo "$unchanged") <(state))"
stop_program

step "an uninstall while the installed program runs ends with status 2 and changes nothing"
data=$tmp/shop/data
start_program "$win_dir\\qx_tovra.exe" "$data"
unchanged=$(state)
# "_?=": the uninstaller runs in place (otherwise it goes on from a copy of itself and its
# own status is 0 at once).
status=0
win_line "\"$win_dir\\uninstall.exe\" /S _?=$win_dir" || status=$?
[ "$status" = 2 ] || fail "uninstall.exe /S while the program runs: status $status"
[ "$(state)" = "$unchanged" ] || fail "the refused uninstall changed: $(diff <(echo "$unchanged") <(state))"
[ -f "$menu" ] || fail "the refused uninstall removed the Start-menu entry"
stop_program
data_before=$(cd "$data" && ls -A)

step "a netsh that fails is logged and the install succeeds"
TOVRA_FAKE_NETSH_STATUS=1 timeout 120 "$run" "$setup" /S || fail "setup.exe /S failed with a failing netsh"
cmp -s "$dir/qx_tovra.exe" "$built_program" || fail "the program is not installed"
expected_log="Velmora Tovra $version: $win_dir
netsh: $delete_call
netsh exit 1: Ok.
netsh: $add_call
netsh exit 1: Ok.
firewall: the rule was not added; the phones cannot reach the till until TCP port 8790 is allowed for $win_dir\\qx_tovra.exe"
[ "$(install_log)" = "$expected_log" ] || fail "install log: $(diff <(echo "$expected_log") <(install_log))"

step "the uninstall"
timeout 60 "$run" reg add "$run_key" /v VelmoraTovra /t REG_SZ /d autostart /f > /dev/null || fail "reg add"
[ -n "$(reg_value "$run_key" VelmoraTovra)" ] || fail "no Run value to remove"
calls_before=$(netsh_calls)
timeout 120 "$run" "$dir/uninstall.exe" /S || fail "uninstall.exe /S failed"
# The uninstaller goes on from a copy of itself in the temporary folder, so each of its
# removals is waited for.
wait_for 60 test ! -e "$dir" || fail "left behind: $(ls -A "$dir")"
wait_for 60 test ! -e "$menu" || fail "the Start-menu entry is still there"
key_gone() { ! timeout 60 "$run" reg query "$key" >/dev/null 2>&1; }
wait_for 60 key_gone || fail "the uninstall key is still there"
[ -z "$(reg_value "$run_key" VelmoraTovra)" ] || fail "the Run value is still there"
[ "$(netsh_calls)" = "$calls_before"$'\n'"$delete_call" ] || fail "netsh calls of the uninstall: $(netsh_calls)"
[ "$(sha256sum "$marker")" = "$before" ] || fail "the default data folder was changed"
[ "$(cd "$data" && ls -A)" = "$data_before" ] || fail "the program's data folder was changed"
echo "installer: life cycle passed"
