#!/usr/bin/env bash
# The till's web server under clients that hold it up: IDLE connections that never send
# (from ten addresses), and DRIBBLE connections from one address that announce a
# 2,000,000-byte body and send one byte every 5 s, while /ping from another address is
# asked every 100 ms. Prints the slowest ping, when the idle and dribbling connections
# were closed, how many the address share refused, and the server's memory with all of
# them open. Loopback only; bounded in time (about 90 s).
#   bash bench/web_reliability.sh [BUILD_DIR] [IDLE] [DRIBBLE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
idle=${2:-10000}
dribble=${3:-1100}
serve="$build/bench/tovra-serve"
[ -x "$serve" ] || { echo "build tovra-serve first"; exit 1; }
ulimit -n "$(ulimit -Hn)"

. bench/bench_setup.sh
mkdir -p "$work/web" "$work/data"
echo "<html><head></head></html>" > "$work/web/index.html"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
QX_TOVRA_DIR="$work/data" taskset -c 0-3 "$serve" --port 0 --web "$work/web" > "$work/serve.out" &
serve_pid=$!
pids+=($serve_pid)
for _ in $(seq 50); do grep -q listening "$work/serve.out" 2> /dev/null && break; sleep 0.1; done
port=$(awk '/listening/ {print $3}' "$work/serve.out")

taskset -c 4-7 python3 - "$port" "$serve_pid" "$idle" "$dribble" << 'PY'
import selectors, socket, sys, time
port, pid, n_idle, n_drib = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def status(key):
    for line in open("/proc/%s/status" % pid):
        if line.startswith(key):
            return line.split(":")[1].strip()

def connect(src):
    s = socket.socket()
    s.bind((src, 0))
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s

def ping():
    t0 = time.monotonic()
    s = socket.socket()
    s.bind(("127.0.0.3", 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
    data = b""
    while True:
        b = s.recv(4096)
        if not b:
            break
        data += b
    s.close()
    return time.monotonic() - t0, data.startswith(b"HTTP/1.0 200 OK")

sel = selectors.DefaultSelector()
opened = {}
t_start = time.monotonic()
for k in range(n_idle):
    s = connect("127.0.1.%d" % (1 + k % 10))
    sel.register(s, selectors.EVENT_READ, ("idle", time.monotonic()))
idle_open_s = time.monotonic() - t_start
time.sleep(1)
print("idle connections open: %d in %.1f s; server RSS %s, peak %s, threads %s" % (
    n_idle, idle_open_s, status("VmRSS"), status("VmHWM"), status("Threads")))
head = b"POST /api.php HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n{"
drib = []
for k in range(n_drib):
    s = connect("127.0.0.2")
    try:
        s.send(head)
    except OSError:
        pass
    sel.register(s, selectors.EVENT_READ, ("dribble", time.monotonic()))
    drib.append(s)
print("dribbling connections open: %d; server RSS %s, peak %s" % (n_drib, status("VmRSS"), status("VmHWM")))

closed = {"idle": [], "dribble": []}
worst, pings, failed = 0.0, 0, 0
next_ping = next_drip = time.monotonic()
end = time.monotonic() + 85
while time.monotonic() < end and len(sel.get_map()) > 0:
    for key, _ in sel.select(timeout=0.02):
        kind, t0 = key.data
        try:
            b = key.fileobj.recv(4096)
        except OSError:
            b = b""
        if not b:
            closed[kind].append(time.monotonic() - t0)
            sel.unregister(key.fileobj)
            key.fileobj.close()
    now = time.monotonic()
    if now >= next_ping:
        took, ok = ping()
        pings += 1
        failed += not ok
        worst = max(worst, took)
        next_ping = now + 0.1
    if now >= next_drip:
        for s in drib:
            if s.fileno() >= 0:
                try:
                    s.send(b" ")
                except OSError:
                    pass
        next_drip = now + 5

def spread(v):
    v = sorted(v)
    return "none" if not v else "%d closed, after %.1f / %.1f / %.1f s (min/median/max)" % (
        len(v), v[0], v[len(v) // 2], v[-1])
refused = [t for t in closed["dribble"] if t < 1.0]
print("pings: %d, failed %d, slowest %.0f ms" % (pings, failed, worst * 1000))
print("idle: " + spread(closed["idle"]))
print("dribbling: refused by the address share at once: %d; the rest: %s" % (
    len(refused), spread([t for t in closed["dribble"] if t >= 1.0])))
print("still open at the end: %d; server peak RSS %s, threads %s" % (len(sel.get_map()), status("VmHWM"), status("Threads")))
PY
