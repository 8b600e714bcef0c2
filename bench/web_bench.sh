#!/usr/bin/env bash
# Requests per second of the till's web server against nginx serving the same folder,
# every request on a new connection (keep-alive off), both pinned to the same CORES
# cores (nginx with as many workers) and wrk to as many others; RUNS alternating runs
# per case, min/median/max. Then the server's peak memory at 64 concurrent connections,
# and the system calls per request of both (strace -c -f). With BEFORE_BUILD_DIR, the
# tovra-serve of that build runs beside it on the same cores, in the same alternation,
# and each row also gives the ratio of the two. Loopback only; every run is bounded in
# time.
#   bash bench/web_bench.sh [BUILD_DIR] [SECONDS_PER_RUN] [CORES] [RUNS] [BEFORE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
cores=${3:-2}
runs=${4:-3}
before=${5:-}
serve="$build/bench/tovra-serve"
[ -x "$serve" ] || { echo "build tovra-serve first"; exit 1; }
[ -z "$before" ] || [ -x "$before/bench/tovra-serve" ] || { echo "no tovra-serve in $before"; exit 1; }
. bench/bench_setup.sh
need_tool wrk
need_tool nginx

# Both servers on cores 0..CORES-1; wrk on the next CORES.
split_cores "$cores"
echo "server cores $srv_cpus, wrk cores $cli_cpus, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Every connection takes a descriptor.
ulimit -n "$(ulimit -Hn)"

# The same web folder for both: a 40 KB script, a 200-byte style sheet, the start page.
mkdir -p "$work/web" "$work/data"
python3 - "$work/web" << 'PY'
import sys, random
d = sys.argv[1]
random.seed(7)
words = ["sale", "total", "price", "qty", "item", "cart", "render", "button", "state", "update"]
js = []
n = 0
while n < 40 * 1024:
    line = "function %s_%d(a, b) { return a.%s + b.%s * %d; }\n" % (
        random.choice(words), n, random.choice(words), random.choice(words), random.randint(1, 999))
    js.append(line)
    n += len(line)
open(d + "/app.js", "w").write("".join(js)[:40 * 1024])
open(d + "/small.css", "w").write(("body{margin:0;padding:0}" * 10)[:200])
open(d + "/index.html", "w").write("<html><head><title>Kassa</title></head><body></body></html>")
PY

port_free() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# ---- The till's server, with a configured shop and 200 products: PROGRAM NAME starts
# it on data folder $work/NAME and sets port_NAME, token_NAME and pid_NAME.
start_tovra() {
  local program=$1 name=$2
  mkdir -p "$work/$name"
  start_harness "$name" "$work/$name" "$work/web" 5 "$program"
  local port_var=port_$name
  local port=${!port_var}
  sqlite3 "$work/$name/tovra.db" << 'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO products(name, price, cost, category, stock, pos, updated_at)
SELECT 'Məhsul ' || i, 1.5 + i, 0.8, 'Kateqoriya ' || (i % 8), 10, i, '2025-03-10 09:00:00' FROM n;
SQL
  printf -v "token_$name" %s "$(curl -s -X POST -d '{"a": "login", "phone": "0501234567", "pass": "sirr1234"}' \
    "http://127.0.0.1:$port/api.php" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')"
}
start_tovra "$serve" data
tport=$port_data token=$token_data serve_pid=$pid_data
if [ -n "$before" ]; then
  start_tovra "$before/bench/tovra-serve" before
  bport=$port_before
fi

# ---- nginx from a temporary configuration, keep-alive off, gzip at level 5. Its
# workers run as an unprivileged user, who must be able to read the folder.
chmod -R a+rX "$work"
nport=$(port_free)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" << CONF
worker_processes $cores;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  gzip on;
  gzip_comp_level 5;
  gzip_min_length 1501;
  gzip_types application/javascript text/css application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $work/web;
    location = /ping {
      default_type "application/json; charset=utf-8";
      return 200 '{"ok": true, "app": "VelmoraTovra", "biz": "Bench Büfə"}';
    }
  }
}
CONF
taskset -c "$srv_cpus" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nport/small.css" && break; sleep 0.1; done

boot_script() {  # TOKEN FILE
  cat > "$2" << LUA
wrk.method = "POST"
wrk.body = '{"a": "boot"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Token"] = "$1"
wrk.headers["Connection"] = "close"
LUA
}
boot_script "$token" "$work/boot.lua"
[ -z "$before" ] || boot_script "$token_before" "$work/boot-before.lua"

rps() {  # URL [extra wrk args...]: requests per second, new connection per request
  local url=$1
  shift
  taskset -c "$cli_cpus" wrk -t"$cores" -c$((16 * cores)) -d"${secs}s" -H "Connection: close" "$@" "$url" 2> /dev/null |
    awk '/Requests\/sec/ {print $2}'
}

# Both must serve the same bytes, or the comparison means nothing.
zsize() { curl -s -H "Accept-Encoding: gzip" -o /dev/null -w '%{http_code} %{size_download}' "$1"; }
for f in app.js small.css; do
  echo "$f with gzip: tovra $(zsize "http://127.0.0.1:$tport/$f"), nginx $(zsize "http://127.0.0.1:$nport/$f") (status, bytes)"
  [ -z "$before" ] || echo "$f with gzip: tovra before $(zsize "http://127.0.0.1:$bport/$f")"
done
# min/median/max of numbers on standard input
mmm() { python3 -c 'import sys, statistics as s; v = [float(x) for x in sys.stdin.read().split()]; print("%.0f/%.0f/%.0f" % (min(v), s.median(v), max(v)))'; }
ratios() {  # "t1 t2 ..." "n1 n2 ...": median ratio, and min/max of the pairwise ratios
  python3 -c 'import sys, statistics as s
t = [float(x) for x in sys.argv[1].split()]; n = [float(x) for x in sys.argv[2].split()]
r = [a / b for a, b in zip(t, n)]
print("%.2f (%.2f-%.2f)" % (s.median(t) / s.median(n), min(r), max(r)))' "$1" "$2"
}
printf "%-24s %22s %22s %18s" "case ($cores cores)" "tovra req/s min/med/max" "nginx req/s min/med/max" "ratio (pairs)"
[ -z "$before" ] && echo || printf " %22s %18s\n" "before req/s min/med/max" "after/before"
row() {  # NAME PATH [extra wrk args...]: RUNS alternating runs of each server
  local name=$1 path=$2
  shift 2
  local t="" n="" b=""
  for _ in $(seq "$runs"); do
    t="$t $(rps "http://127.0.0.1:$tport$path" "$@")"
    [ -z "$before" ] || b="$b $(rps "http://127.0.0.1:$bport$path" "$@")"
    n="$n $(rps "http://127.0.0.1:$nport$path" "$@")"
  done
  printf "%-24s %22s %22s %18s" "$name" "$(echo "$t" | mmm)" "$(echo "$n" | mmm)" "$(ratios "$t" "$n")"
  [ -z "$before" ] && echo || printf " %22s %18s\n" "$(echo "$b" | mmm)" "$(ratios "$t" "$b")"
}
row "/ping" /ping
row "200-byte file" /small.css
row "40 KB script" /app.js
row "40 KB script, gzip" /app.js -H "Accept-Encoding: gzip"
boot=$(rps "http://127.0.0.1:$tport/api.php" -s "$work/boot.lua")
boot_size=$(curl -s -X POST -H "X-Token: $token" -d '{"a": "boot"}' "http://127.0.0.1:$tport/api.php" | wc -c)
printf "%-28s %12s %12s %8s\n" "POST boot, 200 products" "$boot" "-" "-"
if [ -n "$before" ]; then
  printf "%-28s %12s\n" "POST boot, before" "$(rps "http://127.0.0.1:$bport/api.php" -s "$work/boot-before.lua")"
fi
echo "(boot reply: $boot_size bytes)"

# ---- Peak memory at 64 concurrent connections.
taskset -c "$cli_cpus" wrk -t2 -c64 -d"${secs}s" -H "Connection: close" -H "Accept-Encoding: gzip" \
  "http://127.0.0.1:$tport/app.js" > /dev/null 2>&1
taskset -c "$cli_cpus" wrk -t2 -c64 -d"${secs}s" -s "$work/boot.lua" "http://127.0.0.1:$tport/api.php" > /dev/null 2>&1
echo "tovra-serve peak RSS after 64 concurrent connections: $(awk '/VmHWM/ {print $2, $3}' /proc/$serve_pid/status)"

# ---- System calls per request, /ping and the 40 KB script, each server traced whole.
if command -v strace > /dev/null; then
  n_req=2000
  count_calls() {  # "PIDS" URL: system calls of these processes and their threads per request
    local url=$2 p args=()
    for p in $1; do args+=(-p "$p"); done
    timeout 60 strace -c -f "${args[@]}" -o "$work/strace.out" 2> /dev/null &
    local tracer=$!
    sleep 1
    python3 - "$url" "$n_req" << 'PY'
import socket, sys, urllib.parse
u = urllib.parse.urlparse(sys.argv[1])
for _ in range(int(sys.argv[2])):
    s = socket.create_connection((u.hostname, u.port))
    s.sendall(("GET %s HTTP/1.0\r\nHost: x\r\n\r\n" % u.path).encode())
    while s.recv(65536):
        pass
    s.close()
PY
    sleep 0.5
    kill -INT "$tracer" 2> /dev/null || true
    wait "$tracer" 2> /dev/null || true
    awk -v n="$n_req" '$NF == "total" {printf "%.1f", $4 / n}' "$work/strace.out"
    echo -n " ("
    awk -v n="$n_req" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {printf "%s %.1f, ", $NF, $4 / n}' "$work/strace.out" | sed 's/, $//'
    echo ")"
  }
  nginx_workers=$(pgrep -P "$(cat "$work/nginx/nginx.pid")" | tr '\n' ' ')
  for path in /ping /app.js; do
    echo "system calls per request $path: tovra $(count_calls "$serve_pid" "http://127.0.0.1:$tport$path")"
    echo "system calls per request $path: nginx $(count_calls "$nginx_workers" "http://127.0.0.1:$nport$path")"
  done
fi
