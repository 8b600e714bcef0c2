# Sourced by the tests that run Windows programs under Wine. A Wine prefix of the test's
# own in $tmp/prefix (exported as WINEPREFIX), so that its Wine server, registry and
# desktop are its own: linked to the shared prefix (WINEPREFIX when set, else the one of
# the dependency cache) file by file; the registry, which Wine rewrites, is a copy. Gives
# $root, $run (scripts/wine-run), $tmp and the helpers below; at the test's end every
# process whose id is in pids is ended, the prefix's Wine server too, and $tmp removed.
#   . tests/support/wine_test.sh
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
run=$root/scripts/wine-run
base_prefix=${WINEPREFIX:-$(ls -d "${TOVRA_WIN_CACHE:-$HOME/.cache/tovra-windows}"/wine-* | head -n 1)}
export WINEDEBUG=-all
# No display unless the test starts an X server of its own (start_xvfb).
unset DISPLAY TOVRA_WINE_DISPLAY WINEQT_QPA_PLATFORM

# Links SHARED_PREFIX into NEW_PREFIX file by file; the registry files are copies. The
# shared prefix's Wine server may be saving a registry meanwhile (an earlier test's server
# lingers a few seconds), into a temporary file it renames over the .reg file: that file
# may vanish under the copy and is no part of the prefix. Any other failure of the copy is
# reported and returns 1.
#   copy_wine_prefix SHARED_PREFIX NEW_PREFIX
copy_wine_prefix() {
  local shared=$1 new=$2 err
  err=$(cp -al "$shared" "$new" 2>&1) || {
    if printf '%s\n' "$err" | grep -v "/reg[0-9a-f]*\.tmp': No such file or directory$" | grep -q .; then
      echo "FAIL: the Wine prefix could not be copied: $err" >&2
      return 1
    fi
  }
  rm -f "$new"/reg*.tmp
  local reg
  for reg in "$new"/*.reg; do cp --remove-destination "$shared/$(basename "$reg")" "$reg"; done
}

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix
copy_wine_prefix "$base_prefix" "$WINEPREFIX" || { rm -rf "$tmp"; exit 1; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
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
ping_ok() { curl -sf -o /dev/null --max-time 2 http://127.0.0.1:8790/ping; }

# An X server of the test's own (Xvfb writes the display number it took to the descriptor
# -displayfd names), in $display; every Wine program after it, winepath included, sees it.
start_xvfb() {
  local fd
  exec {fd}> "$tmp/display"
  Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  exec {fd}>&-
  wait_for 20 test -s "$tmp/display" || fail "Xvfb did not start"
  display=:$(head -n 1 "$tmp/display")
  export DISPLAY=$display TOVRA_WINE_DISPLAY=$display
}

# A configured shop in the data folder QX_TOVRA_DIR names (the Linux path DATA), made by
# TOVRA_SERVE_EXE --setup on port 8791 and ended once it listens.
#   configured_shop TOVRA_SERVE_EXE DATA
configured_shop() {
  local serve_pid
  timeout 120 "$run" "$1" --port 8791 --setup "Dadlı Künc" "Aysel" "+994501234567" "parol123" "1234" \
    > "$tmp/serve.log" 2>&1 &
  serve_pid=$!
  pids+=($serve_pid)
  wait_for 90 grep -q "listening on" "$tmp/serve.log" || fail "tovra-serve.exe: $(cat "$tmp/serve.log")"
  kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true
  [ -f "$2/tovra.db" ] || fail "no database in $2: $(ls -R "$tmp" | head -n 20)"
}

# Starts the program the test placed at $program from $tmp in the background, for 300 s
# at most, its output in $tmp/NAME.log; its process id in $program_pid (and in pids).
#   start_program NAME
start_program() {
  (cd "$tmp" && exec timeout 300 "$run" "$program") > "$tmp/$1.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}

# Whether the program's window titled $title is on the display; whether a box titled
# with the product's name alone (an error box or a question) is.
has_title() { xwininfo -display "$display" -root -tree | grep -qF "\"$title\""; }
box() { xwininfo -root -tree | grep -qF "\"${title% *}\": (\"qx_tovra.exe\""; }
