#!/usr/bin/env python3
"""The server's memory under heads that never end, and its CPU for a head sent a byte at
a time.

    python3 bench/head_memory_bench.py BUILD_DIR [BEFORE_BUILD_DIR] [RUNS] [CORES]

For each build (BEFORE_BUILD_DIR's too, the two taking turns) it starts tovra-serve with
a fresh shop (pinned to CORES, a taskset list such as "0,1", when given), then:

- "held heads": 16,388 connections from 1,100 loopback addresses each send 65,000 bytes
  of a head that never ends; the server's resident memory is read once they are all
  sent (peak) and 5 s after they are all closed (kept);
- "byte heads": one connection sends a 30,000-byte head a byte at a time; the CPU
  seconds the server spent meanwhile.

It prints each run and min/median/max over RUNS (default 3).
"""
import os
import resource
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flood_bench import flood_address, start_server  # noqa: E402

HEADS = 16388
HEAD_BYTES = 65000


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def held_heads(port, pid):
    head = b"GET /ping HTTP/1.1\r\nX-Pad: " + b"p" * (HEAD_BYTES - 27)
    socks = []
    for k in range(HEADS):
        s = socket.socket()
        try:
            s.bind((flood_address(k % 1100), 0))
            s.settimeout(2)
            s.connect(("127.0.0.1", port))
            s.sendall(head)
        except OSError:
            pass
        socks.append(s)
    time.sleep(2)
    peak = rss_mb(pid)
    for s in socks:
        s.close()
    time.sleep(5)
    return peak, rss_mb(pid)


def byte_head(port, pid):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    before = cpu_seconds(pid)
    s.sendall(b"GET /ping HTTP/1.1\r\nX-Pad: ")
    for _ in range(30000 - 27):
        s.send(b"p")
    s.sendall(b"\r\n\r\n")
    s.recv(65536)
    s.close()
    return cpu_seconds(pid) - before


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    builds = [("after", sys.argv[1])]
    if len(sys.argv) > 2 and sys.argv[2]:
        builds.insert(0, ("before", sys.argv[2]))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else 3
    cores = sys.argv[4] if len(sys.argv) > 4 else ""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    got = {}
    for run in range(runs):
        for name, build in builds:
            with tempfile.TemporaryDirectory() as folder:
                server, port = start_server(build, folder, cores)
                try:
                    peak, kept = held_heads(port, server.pid)
                    cpu = byte_head(port, server.pid)
                finally:
                    server.terminate()
                    server.wait()
            print("%-7s run %d: held heads peak %.0f MB, kept %.0f MB; byte head %.3f CPU s" % (
                name, run + 1, peak, kept, cpu), flush=True)
            for key, value in (("peak", peak), ("kept", kept), ("cpu", cpu)):
                got.setdefault((key, name), []).append(value)
    print("\nmin/median/max over %d run(s):" % runs)
    for key, unit in (("peak", "MB"), ("kept", "MB"), ("cpu", "CPU s")):
        line = "  %-5s" % key
        for name, _ in builds:
            v = got[(key, name)]
            line += "  %s %.3f/%.3f/%.3f %s" % (name, min(v), statistics.median(v), max(v), unit)
        print(line)


if __name__ == "__main__":
    main()
