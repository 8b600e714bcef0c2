#!/usr/bin/env bash
# What Wine costs: the Windows harness (tovra-serve.exe under Wine) against the Linux one,
# in the same run, on the same cores. /ping and a 200-byte file in requests per second
# (wrk, a new connection per request), and one "sync" of 300 sales x 5 lines (curl),
# min / median / max of the runs. Loopback only; every run is bounded in time.
#   bash bench/wine_bench.sh [LINUX_BUILD] [WINDOWS_BUILD] [SECONDS_PER_RUN] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lbuild=${1:-build}
wbuild=${2:-build-windows}
secs=${3:-5}
runs=${4:-3}
lserve="$lbuild/bench/tovra-serve"
wserve="$wbuild/bench/tovra-serve.exe"
[ -x "$lserve" ] || { echo "build $lserve first"; exit 1; }
[ -f "$wserve" ] || { echo "build $wserve first (scripts/build-windows)"; exit 1; }
. bench/bench_setup.sh
need_tool wrk

split_cores 2
echo "servers on cores $srv_cpus, clients on cores $cli_cpus; $runs runs of ${secs}s each"

mkdir -p "$work/web" "$work/ldata" "$work/wdata"
head -c 200 /dev/zero | tr '\0' 'a' > "$work/web/small.css"
echo "<html><head></head><body></body></html>" > "$work/web/index.html"

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }

# Under Wine a start takes longer.
start_harness l "$work/ldata" "$work/web" 30 "$lserve"
start_harness w "$(winpath "$work/wdata")" "$(winpath "$work/web")" 30 "$root/scripts/wine-run" "$wserve"
lport=$port_l wport=$port_w
[ -n "$lport" ] && [ -n "$wport" ] || { echo "a harness did not start"; exit 1; }

rps() {  # URL: requests per second, new connection per request
  taskset -c "$cli_cpus" wrk -t2 -c32 -d"${secs}s" -H "Connection: close" "$1" 2> /dev/null |
    awk '/Requests\/sec/ {print $2}'
}
stats() {  # numbers on stdin -> "min median max"
  sort -g | awk '{a[NR] = $1} END {printf "%s %s %s", a[1], a[int((NR + 1) / 2)], a[NR]}'
}

printf "%-30s %-26s %-26s %s\n" "case (min median max)" "linux" "wine" "linux/wine (median)"
row() {  # NAME PATH
  local l w
  l=$(for _ in $(seq "$runs"); do rps "http://127.0.0.1:$lport$2"; done | stats)
  w=$(for _ in $(seq "$runs"); do rps "http://127.0.0.1:$wport$2"; done | stats)
  printf "%-30s %-26s %-26s %s\n" "$1 req/s" "$l" "$w" \
    "$(awk -v a="$(echo "$l" | cut -d' ' -f2)" -v b="$(echo "$w" | cut -d' ' -f2)" 'BEGIN {printf "%.2f", a / b}')"
}
row "/ping" /ping
row "200-byte file" /small.css

# One upload of 300 sales x 5 lines, new sale ids each run.
sync_body() {  # RUN
  awk -v run="$1" 'BEGIN {
    printf "{\"a\": \"sync\", \"sales\": ["
    for (s = 0; s < 300; s++) {
      if (s) printf ", "
      printf "{\"id\": \"r%02ds%013d\", \"at\": \"2025-03-10 09:00:00\", \"m\": \"nagd\", \"items\": [", run, s
      for (l = 0; l < 5; l++) {
        if (l) printf ", "
        printf "{\"n\": \"Mal %d\", \"q\": 1, \"pr\": 2.5}", l
      }
      printf "]}"
    }
    printf "]}"
  }'
}
token() {
  curl -s -X POST -d '{"a": "login", "phone": "0501234567", "pass": "sirr1234"}' \
    "http://127.0.0.1:$1/api.php" | sed -n 's/.*"token": *"\([0-9a-f]*\)".*/\1/p'
}
ltok=$(token "$lport")
wtok=$(token "$wport")
sync_ms() {  # PORT TOKEN RUN: milliseconds of one upload; fails unless all 300 were taken
  sync_body "$3" > "$work/sync.json"
  local out
  out=$(taskset -c "$cli_cpus" curl -s -o "$work/sync.out" -w '%{time_total}' -X POST \
    -H "X-Token: $2" -H "X-Staff: 1" -H "X-Pin: 1234" --data-binary @"$work/sync.json" \
    "http://127.0.0.1:$1/api.php")
  grep -q '"ok": true' "$work/sync.out" || { echo "sync failed: $(head -c 200 "$work/sync.out")" >&2; exit 1; }
  awk -v t="$out" 'BEGIN {printf "%.1f\n", t * 1000}'
}
l=$(for r in $(seq "$runs"); do sync_ms "$lport" "$ltok" "$r"; done | stats)
w=$(for r in $(seq "$runs"); do sync_ms "$wport" "$wtok" "$r"; done | stats)
printf "%-30s %-26s %-26s %s\n" "sync 300 x 5, ms" "$l" "$w" \
  "$(awk -v a="$(echo "$l" | cut -d' ' -f2)" -v b="$(echo "$w" | cut -d' ' -f2)" 'BEGIN {printf "%.2f", a / b}')"
