#!/usr/bin/env bash
# The end of a Windows session as the system plays it, sent to the real program's window
# under Wine (on an X server of its own) by a helper that names the window by its title,
# with a shop database of 150 MB in the data folder (its closing backup takes seconds):
#  - the question whether the session may end (WM_QUERYENDSESSION) is answered "yes"
#    within 1 s, three times; the answer times are printed with their min/median/max;
#  - an end cancelled after it (WM_ENDSESSION false) leaves /ping answering, the program
#    running, no box shown and no backup made, and the close asks its question again;
#  - the real end (WM_ENDSESSION true) makes the closing backup and ends the program.
#   session_end.sh QX_TOVRA_EXE TOVRA_SERVE_EXE SESSION_MESSAGES_EXE TITLE
set -euo pipefail
exe=$1 serve=$2 messages=$3 title=$4
export LC_ALL=C.UTF-8
# A Wine prefix and server of this test's own: its desktop is the one the helper searches.
. "$(dirname "$0")/../../support/wine_test.sh"
start_xvfb

program_dir=$tmp/program
mkdir -p "$program_dir/web"
cp "$exe" "$program_dir/qx_tovra.exe"
echo "<title>kassa</title>" > "$program_dir/web/index.html"
program=$program_dir/qx_tovra.exe
data=$tmp/shop/data
export QX_TOVRA_DIR
QX_TOVRA_DIR=$(winpath "$data")

step "a configured shop with a database of 150 MB"
configured_shop "$serve" "$data"
# A table of 150 blobs of 1 MiB: as large as a busy shop's database after more than a
# year, made in a second or two.
sqlite3 "$data/tovra.db" "CREATE TABLE ballast(b BLOB);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
  INSERT INTO ballast SELECT randomblob(1048576) FROM n;
  PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
size=$(stat -c %s "$data/tovra.db")
[ "$size" -ge $((150 * 1024 * 1024)) ] || fail "the database holds only $size bytes"
echo "database: $size bytes"

step "the program serving"
start_program program
wait_for 90 has_title || fail "no window titled \"$title\": $(tail -n 5 "$tmp/program.log")"
wait_for 60 ping_ok || fail "the program does not serve"
# The day's first backup is the background jobs' once the program starts; the session's
# messages come once it is written.
backups=$data/backups
backup_done() { compgen -G "$backups/tovra_*.db" >/dev/null && ! compgen -G "$backups/*.part" >/dev/null; }
wait_for 120 backup_done || fail "no day's backup: $(ls -l "$backups" 2>&1)"
sleep 1
backup_state() { stat -c '%n %i %s %Y' "$backups"/* 2>/dev/null; }
send() { timeout 120 "$run" "$messages" "$title" "$@" 2>&1 | tr -d '\r'; }
times=()
# Asks whether the session may end; the answer must be yes, within 1 s.
query() {
  local reply
  reply=$(send query) || true
  echo "query: $reply"
  [[ $reply =~ ^answer\ ([0-9]+)\ in\ ([0-9.]+)\ ms$ ]] || fail "the question got no answer: $reply"
  [ "${BASH_REMATCH[1]}" != 0 ] || fail "the program refused the session's end"
  times+=("${BASH_REMATCH[2]}")
  awk -v t="${BASH_REMATCH[2]}" 'BEGIN { exit !(t < 1000) }' || fail "answered after ${BASH_REMATCH[2]} ms"
}

for round in 1 2; do
  step "the session's end asked, then cancelled ($round)"
  state=$(backup_state)
  query
  reply=$(send end 0) || true
  echo "cancelled end: $reply"
  [[ $reply == answer* ]] || fail "the cancelled end got no answer: $reply"
  sleep 3
  ! ended "$program_pid" || fail "the program ended on a cancelled end"
  ping_ok || fail "/ping does not answer after a cancelled end"
  ! box || fail "a box came up at the cancelled end"
  [ "$(backup_state)" = "$state" ] || fail "a backup was made at a cancelled end: $(backup_state)"
done

step "the close asks again after a cancelled end"
# As the title bar's close box does (WM_CLOSE); Escape answers the question "no", which
# leaves the program serving, its window minimised.
timeout 60 "$run" taskkill /im qx_tovra.exe >/dev/null 2>&1 || fail "taskkill failed"
wait_for 30 box || fail "no close question after a cancelled end"
xdotool key Escape
no_box() { ! box; }
wait_for 30 no_box || fail "the question stayed"
sleep 1
! ended "$program_pid" || fail "the program ended on \"no\""
ping_ok || fail "/ping does not answer after \"no\""

step "the session's real end"
state=$(backup_state)
query
# The closing backup runs inside the end's message; Windows would wait for it while the
# shut-down screen names the reason.
reply=$(send end 1 60000) || true
echo "real end: $reply"
[[ $reply == answer* ]] || fail "the real end got no answer: $reply"
wait_for 60 ended "$program_pid" || fail "the program still runs 60 s after the session's end"
! ping_ok || fail "/ping still answers after the session's end"
[ "$(backup_state)" != "$state" ] || fail "no closing backup at the session's end"
! compgen -G "$backups/*.part" >/dev/null || fail "a half-made backup was left: $(ls "$backups")"

printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END {
  printf "query answered in min %.1f / median %.1f / max %.1f ms\n", t[1], t[int((NR + 1) / 2)], t[NR] }'
echo "session end: passed"
