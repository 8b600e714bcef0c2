#!/usr/bin/env python3
"""The server's memory and a till's waits while many clients fetch a large web file and
never read it.

    python3 bench/big_file_bench.py BUILD_DIR [BEFORE_BUILD_DIR] [RUNS] [CLIENTS] [MB] [CORES] [gzip]

Each run starts the build's tovra-serve (pinned to CORES, default "0,1") on loopback with
a fresh shop whose web folder holds one file of MB megabytes (default 20): a picture of
random bytes, or with "gzip" a script that the server compresses. CLIENTS connections
(default 100, each with a 64 KB receive window, as a phone's, at most 500 from each
loopback address) ask for it at once and then read nothing. Meanwhile a till pings every 50 ms, and logs in and boots once the
requests are out. After 4 s (before the server's 10 s write deadline ends them) it takes
the server's peak resident memory (VmHWM) and the bytes of the sealed in-memory copies
it holds open (memfd), then closes everything. With BEFORE_BUILD_DIR both builds run in
turns, RUNS times each (default 3), and min/median/max of each figure are printed side
by side. The clients run on the cores the server does not use. Loopback only.

Three further cases, each with BEFORE_BUILD_DIR beside it in the same way:

    python3 bench/big_file_bench.py head-flood BUILD_DIR [BEFORE_BUILD_DIR] [RUNS] [CLIENTS] [CORES]
    python3 bench/big_file_bench.py steady BUILD_DIR [BEFORE_BUILD_DIR] [RUNS] [RATE_KB] [MB] [CORES]
    python3 bench/big_file_bench.py slow-readers BUILD_DIR [BEFORE_BUILD_DIR] [RUNS] [CLIENTS] [MB] [CORES]

head-flood: CLIENTS (default 20) loops of HEAD of a 2 MB script with gzip, while a till
fetches a 100 KB photo every 50 ms for 6 s; its slowest and median photo. steady: one
reader with a 64 KB window that takes RATE_KB (default 50) KB/s of an MB (default 4) MB
picture, never pausing; the bytes it received (the runs of each build go at once: the
reader is bound by its rate, not by the cores). slow-readers: CLIENTS (default 2,000)
readers with 64 KB windows ask for an MB (default 4) MB picture and read nothing; the
kernel's TCP memory (/proc/net/sockstat, all of loopback's sockets, both ends) before,
after 4 s, and 5 s after the server has dropped them (25 s in), with the clients' sockets
still open.
"""
import json
import os
import random
import socket
import statistics
import sys
import tempfile
import threading
import time

from loopback_shop import (PASSWORD, PHONE, api_request, builds_of, exchange, mmm, raise_file_limit, serving,
                           status_mb, timed_calls)

WAIT = 30.0  # a till's request that takes longer counts as unanswered
HOLD = 4.0


def request(port, raw):
    """Sends raw bytes and reads until the server closes; the reply bytes when it is a 200,
    else None."""
    got = exchange(port, raw, WAIT)
    return got if got and got.startswith(b"HTTP/1.0 200") else None


def post(port, body, token=""):
    return request(port, api_request(body, token, path="/api.php"))


def login(port):
    r = post(port, json.dumps({"a": "login", "phone": PHONE, "pass": PASSWORD}))
    return json.loads(r.split(b"\r\n\r\n", 1)[1])["token"] if r else None


def write_file(folder, mb, zipped):
    rnd = random.Random(7)
    size = int(mb * (1 << 20))
    if not zipped:
        path = os.path.join(folder, "big.png")
        with open(path, "wb") as f:
            f.write(rnd.randbytes(size))
        return "/big.png"
    words = ["sale", "total", "price", "qty", "item", "cart", "render", "button", "state", "update"]
    lines, n = [], 0
    while n < size:
        line = "function %s_%d(a) { return a.%s * %d; }\n" % (rnd.choice(words), n, rnd.choice(words), rnd.randint(1, 999))
        lines.append(line)
        n += len(line)
    with open(os.path.join(folder, "big.js"), "w") as f:
        f.write("".join(lines)[:size])
    return "/big.js"


def phone_reader(port, k):
    """The k-th reader's connection: a 64 KB receive window, as a phone's, at most 500 from
    each loopback address (127.0.2.1 on)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.bind(("127.0.2.%d" % (k // 500 + 1), 0))
    s.connect(("127.0.0.1", port))
    return s


def memory_of(pid):
    """Peak resident memory and the bytes of the memfd copies held open, in MB."""
    peak = status_mb(pid, "VmHWM")
    sealed = 0
    fd_dir = "/proc/%d/fd" % pid
    for name in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, name)).startswith("/memfd:"):
                sealed += os.stat(os.path.join(fd_dir, name)).st_size
        except OSError:
            pass
    return peak, sealed / (1 << 20)


def one_run(build, clients, mb, cores, zipped):
    with tempfile.TemporaryDirectory() as folder:
        web = os.path.join(folder, "web")
        os.makedirs(web)
        target = write_file(web, mb, zipped)
        time.sleep(0.1)  # the file holds still before it is asked for
        with serving(build, folder, cores, web) as (p, port):
            token = login(port)
            stop = threading.Event()
            pinged = []  # the pinger's waits and unanswered count, once it ends
            t = threading.Thread(target=lambda: pinged.extend(
                timed_calls(lambda: request(port, b"GET /ping HTTP/1.0\r\n\r\n"), 0.05, stop=stop)))
            t.start()
            socks = []
            ask = ("GET %s HTTP/1.0\r\n%s\r\n" % (target, "Accept-Encoding: gzip\r\n" if zipped else "")).encode()
            for k in range(clients):
                socks.append(phone_reader(port, k))
            for s in socks:
                s.sendall(ask)
            t0 = time.monotonic()
            ok = post(port, '{"a": "boot"}', token)
            boot = time.monotonic() - t0 if ok else float("inf")
            time.sleep(max(0.0, HOLD - (time.monotonic() - t0)))
            peak, sealed = memory_of(p.pid)
            stop.set()
            t.join()
            pings, unanswered = pinged
            for s in socks:
                s.close()
            return {"peak": peak, "sealed": sealed, "ping": max(pings) if pings else float("inf"),
                    "unanswered": unanswered, "boot": boot}


def head_flood_run(build, clients, cores):
    """A till's photo while CLIENTS loops send HEAD of a 2 MB script with gzip."""
    with tempfile.TemporaryDirectory() as folder:
        web = os.path.join(folder, "web")
        os.makedirs(web)
        target = write_file(web, 2, True)
        img = os.path.join(folder, "data", "img")
        os.makedirs(img)
        with open(os.path.join(img, "1_1_00c0ffee.jpg"), "wb") as f:
            f.write(random.Random(3).randbytes(100 * 1024))
        time.sleep(0.1)
        with serving(build, folder, cores, web) as (p, port):
            stop = threading.Event()
            heads = [0]

            def flood():
                ask = ("HEAD %s HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n" % target).encode()
                while not stop.is_set():
                    if request(port, ask):
                        heads[0] += 1

            threads = [threading.Thread(target=flood) for _ in range(clients)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            photos, unanswered = timed_calls(lambda: request(port, b"GET /m/img/1_1_00c0ffee.jpg HTTP/1.0\r\n\r\n"),
                                             0.05, 6.0)
            stop.set()
            for t in threads:
                t.join()
            return {"worst": max(photos) if photos else float("inf"),
                    "median": statistics.median(photos) if photos else float("inf"),
                    "heads": heads[0] / 6.5, "unanswered": unanswered}


def steady_run(build, rate, mb, cores):
    """Bytes a reader that takes `rate` bytes a second, never pausing, receives of the file."""
    with tempfile.TemporaryDirectory() as folder:
        web = os.path.join(folder, "web")
        os.makedirs(web)
        target = write_file(web, mb, False)
        size = os.path.getsize(os.path.join(web, target[1:]))
        time.sleep(0.1)
        with serving(build, folder, cores, web) as (p, port):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.settimeout(60)
            s.connect(("127.0.0.1", port))
            s.sendall(("GET %s HTTP/1.0\r\n\r\n" % target).encode())
            got, t0 = b"", time.monotonic()
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
                    ahead = len(got) / rate - (time.monotonic() - t0)
                    if ahead > 0:
                        time.sleep(ahead)
            except OSError:
                pass
            s.close()
            body = len(got.split(b"\r\n\r\n", 1)[1]) if b"\r\n\r\n" in got else 0
            return {"received": body, "size": size, "secs": time.monotonic() - t0}


def tcp_mem_mb():
    """The kernel's TCP memory now, in MB (sockstat counts pages)."""
    with open("/proc/net/sockstat") as f:
        for line in f:
            if line.startswith("TCP:"):
                words = line.split()
                return int(words[words.index("mem") + 1]) * os.sysconf("SC_PAGE_SIZE") / (1 << 20)
    return 0.0


def slow_readers_run(build, clients, mb, cores):
    """The kernel's TCP memory while CLIENTS readers hold a reply unread, and after they are dropped."""
    with tempfile.TemporaryDirectory() as folder:
        web = os.path.join(folder, "web")
        os.makedirs(web)
        target = write_file(web, mb, False)
        time.sleep(0.1)
        with serving(build, folder, cores, web) as (p, port):
            socks = []
            try:
                base = tcp_mem_mb()
                ask = ("GET %s HTTP/1.0\r\n\r\n" % target).encode()
                t0 = time.monotonic()
                for k in range(clients):
                    s = phone_reader(port, k)
                    s.sendall(ask)
                    socks.append(s)
                time.sleep(max(0.0, 4.0 - (time.monotonic() - t0)))
                held = tcp_mem_mb()
                # The server drops them 10-20 s after they stopped; 5 s more for the kernel.
                time.sleep(max(0.0, 25.0 - (time.monotonic() - t0)))
                after = tcp_mem_mb()
                return {"base": base, "held": held - base, "after": after - base}
            finally:
                for s in socks:
                    s.close()


def in_turns(builds, runs, one):
    results = {name: [] for name, _ in builds}
    for _ in range(runs):
        for name, build in builds:
            results[name].append(one(build))
    return results


def at_once(builds, runs, one):
    results = {name: [None] * runs for name, _ in builds}

    def run(name, build, k):
        results[name][k] = one(build)

    threads = [threading.Thread(target=run, args=(name, build, k)) for name, build in builds for k in range(runs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def print_table(builds, results, columns):
    print("%-7s" % "build" + "".join(" %24s" % title for title, _, _ in columns))
    for name, _ in builds:
        r = results[name]
        print("%-7s" % name + "".join(" %24s" % mmm([x[key] for x in r], fmt) for _, key, fmt in columns))


def other_case(mode, args):
    if not args:
        print(__doc__)
        sys.exit(2)
    builds = builds_of(args[0], args[1] if len(args) > 1 else "", before_first=False)
    runs = int(args[2]) if len(args) > 2 else 3
    n = args[3] if len(args) > 3 else None
    at = 4 if mode == "head-flood" else 5  # where CORES stands
    cores = args[at] if len(args) > at else "0,1"
    pin_clients(cores)
    if mode == "head-flood":
        clients = int(n or 20)
        print("a till's 100 KB photo every 50 ms while %d loops send HEAD of a 2 MB script with gzip" % clients)
        results = in_turns(builds, runs, lambda b: head_flood_run(b, clients, cores))
        print_table(builds, results, [("photo worst s", "worst", "%.3f"), ("photo median s", "median", "%.3f"),
                                      ("HEADs a second", "heads", "%.0f"), ("unanswered", "unanswered", "%d")])
    elif mode == "steady":
        rate = float(n or 50) * 1000
        mb = float(args[4]) if len(args) > 4 else 4.0
        print("one reader taking %.0f KB/s of a %g MB picture, never pausing; %d runs per build at once" %
              (rate / 1000, mb, runs))
        results = at_once(builds, runs, lambda b: steady_run(b, rate, mb, cores))
        print_table(builds, results, [("bytes received", "received", "%d"), ("of the file", "size", "%d"),
                                      ("seconds", "secs", "%.0f")])
    elif mode == "slow-readers":
        clients = int(n or 2000)
        mb = float(args[4]) if len(args) > 4 else 4.0
        print("%d readers with 64 KB windows of a %g MB picture that read nothing" % (clients, mb))
        results = in_turns(builds, runs, lambda b: slow_readers_run(b, clients, mb, cores))
        print_table(builds, results, [("TCP MB held at 4 s", "held", "%.0f"),
                                      ("TCP MB at 25 s", "after", "%.0f"), ("TCP MB before", "base", "%.0f")])


def pin_clients(cores):
    used = {int(c) for part in cores.split(",") for c in
            (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))}
    others = [c for c in range(os.cpu_count()) if c not in used] or list(used)
    os.sched_setaffinity(0, others)
    raise_file_limit()
    print("server cores %s, clients' cores %s, load average %s" %
          (cores, ",".join(map(str, others)), " ".join(open("/proc/loadavg").read().split()[:3])))


def main():
    args = sys.argv[1:]
    if args and args[0] in ("head-flood", "steady", "slow-readers"):
        return other_case(args[0], args[1:])
    zipped = "gzip" in args
    args = [a for a in args if a != "gzip"]
    if not args:
        print(__doc__)
        sys.exit(2)
    builds = builds_of(args[0], args[1] if len(args) > 1 else "", before_first=False)
    runs = int(args[2]) if len(args) > 2 else 3
    clients = int(args[3]) if len(args) > 3 else 100
    mb = float(args[4]) if len(args) > 4 else 20.0
    cores = args[5] if len(args) > 5 else "0,1"
    pin_clients(cores)
    print("%d clients of a %g MB %s that never read it, %d runs per build, in turns" %
          (clients, mb, "script with gzip" if zipped else "picture", runs))
    results = in_turns(builds, runs, lambda b: one_run(b, clients, mb, cores, zipped))
    print("%-7s %26s %20s %22s %20s %11s" % ("build", "peak RSS MB min/med/max", "sealed copies MB",
                                           "worst ping s min/med/max", "boot s min/med/max", "unanswered"))
    for name, _ in builds:
        r = results[name]
        print("%-7s %26s %20s %22s %20s %11s" % (
            name, mmm([x["peak"] for x in r], "%.0f"), mmm([x["sealed"] for x in r], "%.0f"),
            mmm([x["ping"] for x in r], "%.3f"), mmm([x["boot"] for x in r], "%.3f"),
            "/".join(str(x["unanswered"]) for x in r)))


if __name__ == "__main__":
    main()
