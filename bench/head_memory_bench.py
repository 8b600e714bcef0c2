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
import socket
import sys
import tempfile
import time

from loopback_shop import builds_of, flood_address, mmm, raise_file_limit, serving, status_mb

HEADS = 16388
HEAD_BYTES = 65000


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
    peak = status_mb(pid, "VmRSS")
    for s in socks:
        s.close()
    time.sleep(5)
    return peak, status_mb(pid, "VmRSS")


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
    builds = builds_of(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "", before_first=True)
    runs = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else 3
    cores = sys.argv[4] if len(sys.argv) > 4 else ""
    raise_file_limit()
    got = {}
    for run in range(runs):
        for name, build in builds:
            with tempfile.TemporaryDirectory() as folder, serving(build, folder, cores) as (server, port):
                peak, kept = held_heads(port, server.pid)
                cpu = byte_head(port, server.pid)
            print("%-7s run %d: held heads peak %.0f MB, kept %.0f MB; byte head %.3f CPU s" % (
                name, run + 1, peak, kept, cpu), flush=True)
            for key, value in (("peak", peak), ("kept", kept), ("cpu", cpu)):
                got.setdefault((key, name), []).append(value)
    print("\nmin/median/max over %d run(s):" % runs)
    for key, unit in (("peak", "MB"), ("kept", "MB"), ("cpu", "CPU s")):
        line = "  %-5s" % key
        for name, _ in builds:
            v = got[(key, name)]
            line += "  %s %s %s" % (name, mmm(v, "%.3f"), unit)
        print(line)


if __name__ == "__main__":
    main()
