#!/usr/bin/env python3
"""A till's wait while a device on the shop's network floods the server from outside.

    python3 bench/flood_bench.py BUILD_DIR [BEFORE_BUILD_DIR] [SECONDS] [RUNS] [CORES]

For each build (and BEFORE_BUILD_DIR's, for a before/after in one run, the two builds
taking turns) it starts that build's tovra-serve on loopback with a fresh shop (pinned
to CORES, a taskset list such as "2,3", when given), then for SECONDS (default 20) each:

- "body memory filled": three bodies announcing 2,000,000 bytes and one 547,206 (41
  times their lengths are the 256 MB to the byte), each sent a byte every 9 s and
  opened again when closed; meanwhile a till logs in and boots, every 0.5 s;
- "slots filled from 16 addresses": 16 loopback addresses hold 1,024 idle connections
  each (the 16,384 slots), opened again when closed; meanwhile a till pings every 0.5 s;
- for 50, 250 and 1,100 addresses (from 127.0.0.2 on: the till's own /24 first), a
  flood of each kind while a till at 127.0.0.1 logs in, boots and uploads a sale every
  0.5 s:
  "idle": 16,500 connections over the addresses (more than the slots), sending nothing;
  "heads": the same, each with a head begun and a byte of it every 9 s;
  "bodies": the same, each announcing a 32 KB body, sent a byte every 9 s;
  "mix": the same, a third of each kind;
  "kept": three large bodies fill the memory open to every body to within 28 bytes,
  then each address announces a small body: 49 of 32 KB and one of 31,169 bytes fill
  the quarter kept for small ones to within 23 bytes; each sent a byte every 9 s.
  Every connection is opened again when the server closes it.

Floods of whole API requests, while the same till logs in, boots and sells:
  "boot-1" and "boot-16": one device with a session of its own sends "boot" from 1,000
  connections at once, from one address or from 16, each sent again once answered;
  "logins-200": failed log-ins with the shop's phone (each a password hash) from 200
  connections at once, 8 from an address (the attempt limit) and then from the next;
  "reset": log-ins sent whole and reset at once, about 2,000 a second from 200 addresses;
  "idle-close-50", "-200", "-400": connections from 200 addresses that send nothing
  and are closed after 50, 200 or 400 ms, opened again at once, up to 16,000 at a time.

It prints, per run, min/median/max of the till's waits in seconds and how many went
unanswered (15 s), then per case the worst log-in and the worst sale of each run as
min/median/max over the runs (RUNS, default 1). FLOOD_CASES (comma-separated, such as "idle-1100,kept-50,slots")
picks cases. Loopback only; every loop is bounded by SECONDS.
"""
import json
import os
import selectors
import socket
import struct
import sys
import tempfile
import threading
import time

from loopback_shop import (PASSWORD, PHONE, PIN, api_request, builds_of, exchange, flood_address, mmm,
                           raise_file_limit, serving, timed_calls)

ANSWER_WAIT = 15.0
TRICKLE_EVERY = 9.0
FLOOD_CONNECTIONS = 16500  # more than the server's 16,384 slots


def request(port, raw, source=None):
    """Sends raw bytes, reads until the server closes; the reply bytes or None."""
    got = exchange(port, raw, ANSWER_WAIT, source)
    return got if got and got.startswith(b"HTTP/") else None


def post(port, body, token="", extra=""):
    return request(port, api_request(body, token, extra))


def ok(reply):
    return bool(reply) and b" 200 " in reply.split(b"\r\n")[0]


def summary(waits, unanswered):
    if not waits:
        return "no answer at all, %d unanswered" % unanswered
    return "%s s, %d answered, %d unanswered" % (mmm(waits, "%.3f"), len(waits), unanswered)


def worst_of(waits, unanswered):
    """The longest wait, an unanswered request counting as endless."""
    return max(waits + [float("inf")] * unanswered, default=float("inf"))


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
        r = post(port, json.dumps({"a": "login", "phone": PHONE, "pass": PASSWORD}))
        if not ok(r):
            return False
        token = json.loads(r.split(b"\r\n\r\n", 1)[1])["token"]
        return ok(post(port, '{"a": "boot"}', token))

    result = timed_calls(login_and_boot, 0.5, seconds)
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
    result = timed_calls(lambda: request(port, b"GET /ping HTTP/1.0\r\n\r\n"), 0.5, seconds)
    stop.set()
    for t in threads:
        t.join()
    return result


# ---- Floods from many addresses

def head_of(length):
    return "POST /kassa/api.php HTTP/1.1\r\nContent-Length: %d\r\n\r\n{" % length


HEAD_BEGUN = ("POST /kassa/api.php HTTP/1.1\r\nX-Slow: ", b"a")
BODY_BEGUN = (head_of(32 * 1024), b" ")
IDLE = ("", b"")


class Background:
    """A flood that runs on daemon threads of its own, each given one of `args_per_thread`,
    until end()."""

    def __init__(self, args_per_thread):
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self._run, args=args, daemon=True) for args in args_per_thread]
        for t in self.threads:
            t.start()

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join()


class Flood(Background):
    """Connections from loopback addresses, each sending its prefix at once and then a byte
    of its trickle every 9 s, opened again whenever the server closes one. `plan` lists
    (address, prefix, trickle) per connection; they are opened in that order."""

    def __init__(self, port, plan, threads=4):
        self.port = port
        super().__init__([(plan[k::threads],) for k in range(threads)])

    def _run(self, plan):
        sel = selectors.DefaultSelector()
        retry = []

        def open_one(item):
            s = socket.socket()
            try:
                s.setblocking(False)
                s.bind((item[0], 0))
                s.connect_ex(("127.0.0.1", self.port))
                sel.register(s, selectors.EVENT_WRITE, [item, False])
            except OSError:
                s.close()
                retry.append(item)

        for item in plan:
            open_one(item)
        next_trickle = time.monotonic() + TRICKLE_EVERY
        while not self.stop.is_set():
            for key, _ in sel.select(0.2):
                s, (item, connected) = key.fileobj, key.data
                if not connected and not s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    try:
                        if item[1]:
                            s.send(item[1].encode())
                        key.data[1] = True
                        sel.modify(s, selectors.EVENT_READ, key.data)
                        continue
                    except OSError:
                        pass
                # Refused, ended or answered by the server: again.
                sel.unregister(s)
                s.close()
                open_one(item)
            if time.monotonic() >= next_trickle:
                next_trickle += TRICKLE_EVERY
                for key in list(sel.get_map().values()):
                    if key.data[1] and key.data[0][2]:
                        try:
                            key.fileobj.send(key.data[0][2])
                        except OSError:
                            pass
            pending, retry[:] = list(retry), []
            for item in pending:
                open_one(item)
        for key in list(sel.get_map().values()):
            key.fileobj.close()


def spread(addresses, kinds):
    """FLOOD_CONNECTIONS connections over the addresses, their kinds taken in turn."""
    return [(flood_address(k % addresses),) + kinds[k % len(kinds)] for k in range(FLOOD_CONNECTIONS)]


class Requests(Background):
    """`concurrent` connections at once, each sending `raw(address)` and opened again once
    the server answers or closes it; an address sends `per_address` requests, then the
    next one takes over (from flood_address(first) on), so an attempt limit never stops
    the flood."""

    def __init__(self, port, raw, concurrent, per_address, first=0, addresses=None):
        self.port, self.raw, self.per_address = port, raw, per_address
        self.addresses = addresses
        self.next_address, self.used = first, {}
        super().__init__([(concurrent,)])

    def _address(self, slot):
        if self.addresses:
            return self.addresses[slot % len(self.addresses)]
        a = self.used.get(slot)
        if a is None or a[1] >= self.per_address:
            a = [flood_address(self.next_address), 0]
            self.next_address += 1
            self.used[slot] = a
        a[1] += 1
        return a[0]

    def _run(self, concurrent):
        sel = selectors.DefaultSelector()

        def open_one(slot):
            address = self._address(slot)
            s = socket.socket()
            try:
                s.bind((address, 0))
                s.settimeout(2)
                s.connect(("127.0.0.1", self.port))
                s.sendall(self.raw(address))
                s.setblocking(False)
                sel.register(s, selectors.EVENT_READ, slot)
            except OSError:
                s.close()
                return False
            return True

        waiting = list(range(concurrent))
        while not self.stop.is_set():
            for slot in waiting[:200]:
                if open_one(slot):
                    waiting.remove(slot)
            for key, _ in sel.select(0.05):
                try:
                    if key.fileobj.recv(65536):
                        continue
                except OSError:
                    pass
                sel.unregister(key.fileobj)
                key.fileobj.close()
                waiting.append(key.data)
        for key in list(sel.get_map().values()):
            key.fileobj.close()


class Resets(Background):
    """Requests sent whole and reset at once, `rate` a second over `addresses` addresses."""

    def __init__(self, port, raw, rate, addresses):
        super().__init__([(port, raw, rate, addresses)])

    def _run(self, port, raw, rate, addresses):
        sent, t0 = 0, time.monotonic()
        while not self.stop.is_set():
            s = socket.socket()
            try:
                s.bind((flood_address(sent % addresses), 0))
                s.settimeout(1)
                s.connect(("127.0.0.1", port))
                s.sendall(raw)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            s.close()
            sent += 1
            ahead = sent / rate - (time.monotonic() - t0)
            if ahead > 0:
                time.sleep(ahead)


class IdleCloses(Background):
    """Connections from `addresses` addresses that send nothing and are closed after `hold`
    seconds, opened again at once, at most `most` open at a time."""

    def __init__(self, port, hold, addresses, most=16000):
        super().__init__([(port, hold, addresses, most)])

    def _run(self, port, hold, addresses, most):
        open_, k = [], 0
        while not self.stop.is_set():
            now = time.monotonic()
            while open_ and now - open_[0][0] >= hold:
                open_.pop(0)[1].close()
            for _ in range(min(200, most - len(open_))):
                s = socket.socket()
                try:
                    s.setblocking(False)
                    s.bind((flood_address(k % addresses), 0))
                    s.connect_ex(("127.0.0.1", port))
                    open_.append((now, s))
                except OSError:
                    s.close()
                k += 1
            time.sleep(0.005)
        for _, s in open_:
            s.close()


def flood_session(port, address):
    """A log-in of the flooding device from `address`: its token."""
    got = request(port, api_request(json.dumps({"a": "login", "phone": PHONE, "pass": PASSWORD})), address)
    if not got:
        raise RuntimeError("the flooding device could not log in")
    return json.loads(got.split(b"\r\n\r\n", 1)[1])["token"]


def start_api_flood(port, kind):
    if kind.startswith("boot-"):
        sources = [flood_address(k) for k in range(int(kind.split("-")[1]))]
        boot = api_request('{"a": "boot"}', flood_session(port, sources[0]))
        return [Requests(port, lambda a: boot, 1000, 0, addresses=sources)]
    wrong = api_request(json.dumps({"a": "login", "phone": PHONE, "pass": "wrong"}))
    if kind == "logins-200":
        return [Requests(port, lambda a: wrong, 200, 8)]
    if kind == "reset":
        return [Resets(port, wrong, 2000, 200)]
    if kind.startswith("idle-close-"):
        return [IdleCloses(port, int(kind.split("-")[2]) / 1000.0, 200)]
    raise ValueError(kind)


API_FLOODS = ["boot-1", "boot-16", "logins-200", "reset", "idle-close-50", "idle-close-200", "idle-close-400"]


def start_flood(port, kind, addresses):
    if kind == "kept":
        large = Flood(port, [("127.0.8.%d" % (k + 1), head_of(n), b" ")
                             for k, n in enumerate((2000000, 2000000, 910404))], threads=1)
        time.sleep(0.5)  # the large ones take the open part before the small ones come
        small = [(flood_address(k), head_of(31169 if k == 49 else 32 * 1024), b" ") for k in range(addresses)]
        return [large, Flood(port, small)]
    kinds = {"idle": [IDLE], "heads": [HEAD_BEGUN], "bodies": [BODY_BEGUN], "mix": [IDLE, HEAD_BEGUN, BODY_BEGUN]}
    return [Flood(port, spread(addresses, kinds[kind]))]


def timed(call):
    t0 = time.monotonic()
    reply = call()
    return reply, time.monotonic() - t0


def till_day_case(port, seconds, kind, addresses):
    """Log-in, boot and a sale of a till at 127.0.0.1, every 0.5 s, while the flood holds.
    Gives each step's waits and how many of each went unanswered. The till is one in use:
    it has logged in before the flood begins."""
    post(port, json.dumps({"a": "login", "phone": PHONE, "pass": PASSWORD}))
    floods = start_api_flood(port, kind) if kind in API_FLOODS else start_flood(port, kind, addresses)
    time.sleep(3)
    waits = {"log-in": [], "boot": [], "sale": []}
    unanswered = {"log-in": 0, "boot": 0, "sale": 0}

    def note(step, reply, took):
        if ok(reply):
            waits[step].append(took)
            return True
        unanswered[step] += 1
        return False

    sale = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, took = timed(lambda: post(port, json.dumps({"a": "login", "phone": PHONE, "pass": PASSWORD})))
        if note("log-in", r, took):
            token = json.loads(r.split(b"\r\n\r\n", 1)[1])["token"]
            note("boot", *timed(lambda: post(port, '{"a": "boot"}', token)))
            sale += 1
            body = json.dumps({"a": "sync", "sales": [{"id": "floodbench%06d" % sale, "at": "2026-01-05 10:00:00",
                                                      "m": "nagd", "items": [{"n": "Çay", "q": 2, "pr": 1.5}]}]})
            note("sale", *timed(lambda: post(port, body, token, "X-Staff: 1\r\nX-Pin: %s\r\n" % PIN)))
        time.sleep(0.5)
    for f in floods:
        f.end()
    return waits, unanswered


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    builds = builds_of(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "", before_first=True)
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else 20.0
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] else 1
    cores = sys.argv[5] if len(sys.argv) > 5 else ""
    raise_file_limit()

    cases = ["memory", "slots"] + ["%s-%d" % (kind, n) for kind in ("idle", "heads", "bodies", "mix", "kept")
                                   for n in (50, 250, 1100)] + API_FLOODS
    picked = [c for c in os.environ.get("FLOOD_CASES", "").split(",") if c]
    cases = [c for c in cases if not picked or c in picked]
    worst, worst_sale = {}, {}
    for case in cases:
        for run in range(runs):
            for name, build in builds:
                with tempfile.TemporaryDirectory() as folder, serving(build, folder, cores) as (_, port):
                    if case == "memory":
                        waits, missed = body_memory_case(port, seconds)
                        print("%-7s body memory filled, log-in and boot: %s" % (name, summary(waits, missed)),
                              flush=True)
                        worst.setdefault((case, name), []).append(worst_of(waits, missed))
                    elif case == "slots":
                        waits, missed = slots_case(port, seconds)
                        print("%-7s slots filled from 16 addresses, ping:  %s" % (name, summary(waits, missed)),
                              flush=True)
                        worst.setdefault((case, name), []).append(worst_of(waits, missed))
                    else:
                        kind, addresses = (case, 0) if case in API_FLOODS else case.split("-")
                        waits, missed = till_day_case(port, seconds, kind, int(addresses))
                        print("%-7s %-12s run %d: log-in %s; boot %s; sale %s" % (
                            name, case, run + 1, *(summary(waits[s], missed[s]) for s in ("log-in", "boot", "sale"))),
                            flush=True)
                        worst.setdefault((case, name), []).append(worst_of(waits["log-in"], missed["log-in"]))
                        worst_sale.setdefault((case, name), []).append(worst_of(waits["sale"], missed["sale"]))
    print("\nworst wait of each run (log-in; ping for \"slots\"), min/median/max over %d run(s):" % runs)
    for what, table in (("", worst), ("  sale", worst_sale)):
        for case in cases:
            line = "  %-14s%-6s" % (case, what)
            for name, _ in builds:
                w = table.get((case, name), [])
                if w:
                    line += "  %s %s s" % (name, mmm(w, "%.3f"))
            if table.get((case, builds[0][0])):
                print(line)


if __name__ == "__main__":
    main()
