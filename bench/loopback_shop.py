"""What the Python benches share: a build's tovra-serve with a fresh shop on loopback, raw
requests to it, the flood's loopback addresses, the server's memory and the figures as
min/median/max. Imported by the benches beside it; it runs nothing itself."""
import contextlib
import os
import resource
import socket
import statistics
import subprocess
import threading
import time

PHONE, PASSWORD, PIN = "0501234567", "sirr1234", "1234"


def start_server(build, folder, cores="", web=None):
    """The build's tovra-serve on a free loopback port with a fresh shop in folder/data,
    serving `web` (folder/web, made empty, when not given), pinned to the taskset list
    `cores` when given. Gives the process and its port."""
    serve = os.path.join(build, "bench", "tovra-serve")
    if web is None:
        web = os.path.join(folder, "web")
        os.makedirs(web, exist_ok=True)
    env = dict(os.environ, QX_TOVRA_DIR=os.path.join(folder, "data"))
    pin = ["taskset", "-c", cores] if cores else []
    p = subprocess.Popen(pin + [serve, "--port", "0", "--web", web, "--setup", "Bench Büfə",
                                "Aysel", PHONE, PASSWORD, PIN], env=env, stdout=subprocess.PIPE, text=True)
    try:
        # "listening on 127.0.0.1 PORT"
        return p, int(p.stdout.readline().split()[2])
    except (IndexError, ValueError):
        p.terminate()
        p.wait()
        raise RuntimeError("%s did not start" % serve)


@contextlib.contextmanager
def serving(build, folder, cores="", web=None):
    """start_server's process and port for the with-block; the server is ended after it."""
    p, port = start_server(build, folder, cores, web)
    try:
        yield p, port
    finally:
        p.terminate()
        p.wait()


def exchange(port, raw, timeout, source=None):
    """Sends raw bytes to the server (from the loopback address `source` when given) and
    reads until it closes: the bytes it sent back, or None on a socket error or time-out."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(raw)
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            return got
    except OSError:
        return None


def api_request(body, token="", extra="", path="/kassa/api.php"):
    """The raw HTTP/1.0 POST of the JSON text `body` to the API, with the session `token`
    and the header lines `extra` (each ending in CRLF) when given."""
    head = "POST %s HTTP/1.0\r\nContent-Length: %d\r\n" % (path, len(body.encode()))
    if token:
        head += "X-Token: %s\r\n" % token
    return (head + extra + "\r\n").encode() + body.encode()


def timed_calls(call, every, seconds=None, stop=None):
    """Calls `call` every `every` seconds, for `seconds` or until the event `stop` is set:
    the seconds each answered call took (one whose result is true) and how many went
    unanswered."""
    stop = stop or threading.Event()
    end = time.monotonic() + seconds if seconds is not None else float("inf")
    waits, unanswered = [], 0
    while not stop.is_set() and time.monotonic() < end:
        t0 = time.monotonic()
        if call():
            waits.append(time.monotonic() - t0)
        else:
            unanswered += 1
        stop.wait(every)
    return waits, unanswered


def flood_address(k):
    """The k-th address of a flood: 127.0.0.2 on (a till is 127.0.0.1), hosts 1 to 254
    of each /24."""
    n = k + 1
    return "127.0.%d.%d" % (n // 254, n % 254 + 1)


def raise_file_limit():
    """Open descriptors up to the hard limit: the benches hold both ends of thousands of
    connections."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def status_mb(pid, key):
    """A memory line of /proc/PID/status ("VmRSS", "VmHWM") in MB; 0 when it has none."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def builds_of(after, before, before_first):
    """The (name, build folder) pairs to run in turns: "after" and, when given, "before"."""
    builds = [("after", after)]
    if before:
        builds.insert(0 if before_first else 1, ("before", before))
    return builds


def mmm(values, fmt):
    """min/median/max of the values, each written with the %-format `fmt`."""
    return "/".join(fmt % v for v in (min(values), statistics.median(values), max(values)))
