#!/usr/bin/env python3
"""A till's wait while a device on the shop's network floods the server from outside.

    python3 bench/flood_bench.py BUILD_DIR [BEFORE_BUILD_DIR] [SECONDS]

For each build (and BEFORE_BUILD_DIR's, for a before/after in one run) it starts that
build's tovra-serve on loopback with a fresh shop, then for SECONDS (default 20) each:

- "body memory filled": three bodies announcing 2,000,000 bytes and one 547,206 (41
  times their lengths are the 256 MB to the byte), each sent a byte every 9 s and
  opened again when closed; meanwhile a till logs in and boots, every 0.5 s;
- "slots filled from 16 addresses": 16 loopback addresses hold 1,024 idle connections
  each (the 16,384 slots), opened again when closed; meanwhile a till pings every 0.5 s.

It prints min/median/max of the till's waits in seconds and how many went unanswered
(15 s). Loopback only; every loop is bounded by SECONDS.
"""
import json
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ANSWER_WAIT = 15.0


def request(port, raw):
    """Sends raw bytes, reads until the server closes; the reply bytes or None."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WAIT) as s:
            s.sendall(raw)
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            return got if got.startswith(b"HTTP/") else None
    except OSError:
        return None


def post(port, body, token=""):
    head = "POST /kassa/api.php HTTP/1.0\r\nContent-Length: %d\r\n" % len(body)
    if token:
        head += "X-Token: %s\r\n" % token
    return request(port, (head + "\r\n").encode() + body.encode())


def start_server(build, folder):
    serve = os.path.join(build, "bench", "tovra-serve")
    env = dict(os.environ, QX_TOVRA_DIR=os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "web"), exist_ok=True)
    p = subprocess.Popen([serve, "--port", "0", "--web", os.path.join(folder, "web"), "--setup", "Bench Büfə",
                          "Aysel", "0501234567", "sirr1234", "1234"], env=env, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    return p, int(line.split()[2])


def summary(waits, unanswered):
    if not waits:
        return "no answer at all, %d unanswered" % unanswered
    return "%.3f/%.3f/%.3f s, %d answered, %d unanswered" % (
        min(waits), statistics.median(waits), max(waits), len(waits), unanswered)


def till_loop(seconds, call):
    waits, unanswered = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        if call():
            waits.append(time.monotonic() - t0)
        else:
            unanswered += 1
        time.sleep(0.5)
    return waits, unanswered


def held_body(port, length, stop):
    """One announced body sent a byte every 9 s, opened again whenever it is closed."""
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(("POST /api.php HTTP/1.1\r\nContent-Length: %d\r\n\r\n{" % length).encode())
                while not stop.wait(9):
                    s.send(b" ")
        except OSError:
            stop.wait(0.1)


def body_memory_case(port, seconds):
    stop = threading.Event()
    threads = [threading.Thread(target=held_body, args=(port, n, stop), daemon=True)
               for n in (2000000, 2000000, 2000000, 547206)]
    for t in threads:
        t.start()
    time.sleep(1)

    def login_and_boot():
        r = post(port, json.dumps({"a": "login", "phone": "0501234567", "pass": "sirr1234"}))
        if not r or b" 200 " not in r.split(b"\r\n")[0]:
            return False
        token = json.loads(r.split(b"\r\n\r\n", 1)[1])["token"]
        b = post(port, '{"a": "boot"}', token)
        return bool(b) and b" 200 " in b.split(b"\r\n")[0]

    result = till_loop(seconds, login_and_boot)
    stop.set()
    return result


def slot_flood(port, address, count, stop):
    """`count` idle connections from `address`, each opened again when closed."""
    sel = selectors.DefaultSelector()

    def open_one():
        try:
            s = socket.socket()
            s.bind((address, 0))
            s.connect(("127.0.0.1", port))
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)
        except OSError:
            s.close()

    for _ in range(count):
        open_one()
    while not stop.is_set():
        for key, _ in sel.select(0.2):
            sel.unregister(key.fileobj)
            key.fileobj.close()
            open_one()
    for key in list(sel.get_map().values()):
        key.fileobj.close()


def slots_case(port, seconds):
    stop = threading.Event()
    threads = [threading.Thread(target=slot_flood, args=(port, "127.0.9.%d" % (k + 1), 1024, stop), daemon=True)
               for k in range(16)]
    for t in threads:
        t.start()
    time.sleep(3)
    result = till_loop(seconds, lambda: bool(request(port, b"GET /ping HTTP/1.0\r\n\r\n")))
    stop.set()
    for t in threads:
        t.join()
    return result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    builds = [("after", sys.argv[1])]
    if len(sys.argv) > 2 and sys.argv[2]:
        builds.insert(0, ("before", sys.argv[2]))
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # both ends of 16,384 connections
    for name, build in builds:
        with tempfile.TemporaryDirectory() as folder:
            server, port = start_server(build, folder)
            try:
                print("%-7s body memory filled, log-in and boot: %s" % (name, summary(*body_memory_case(port, seconds))))
                print("%-7s slots filled from 16 addresses, ping:  %s" % (name, summary(*slots_case(port, seconds))))
            finally:
                server.terminate()
                server.wait()


if __name__ == "__main__":
    main()
