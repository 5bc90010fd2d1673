"""The database's time bounds, through the built binary:

- a database frozen with SIGSTOP under load (a MariaDB of the test's own):
  lookups and lists fail within their bounds with the bound's error in the
  answer and the query log, /health answers throughout, descriptors stay
  bounded, and after SIGCONT statements succeed again without a restart;
- a listener that accepts and never speaks, and one whose backlog is full
  so that SYNs go unanswered: start-up fails within db.connect_timeout;
- a statement slower than db.statement_timeout (a view that sleeps), and a
  take waiting longer than db.pool_wait_timeout behind it.

Usage: db_time_bounds_test.py BINARY (TEST_DB_PORT, TEST_DB_SOCKET set)."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service as ls  # noqa: E402

BINARY = sys.argv[1]
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MARIADB = os.path.join(ROOT, "scripts", "mariadb.sh")


def config(port, user, password, name, extra):
    return (f'server:\n  addr: "@ADDR@"\n'
            f'db:\n  host: "127.0.0.1"\n  port: "{port}"\n  user: "{user}"\n'
            f'  pass: "{password}"\n  name: "{name}"\n{extra}')


def start_up_fails(port, extra, bound, want):
    """Starts the service against port and expects it to end, within bound
    plus a little, with a fatal line holding want."""
    folder = tempfile.mkdtemp(prefix="endpoints-api-test-")
    path = os.path.join(folder, "config.yaml")
    with open(path, "w") as f:
        f.write(config(port, "u", "p", "n", extra).replace("@ADDR@", f"127.0.0.1:{ls.free_port()}"))
    began = time.monotonic()
    proc = subprocess.run([BINARY, "-config", path], capture_output=True, text=True, timeout=30)
    took = time.monotonic() - began
    ls.check(proc.returncode != 0, f"start-up against a silent server succeeded: {proc.stdout}")
    ls.check(want in proc.stdout + proc.stderr,
             f"no '{want}' in the output:\n{proc.stdout}{proc.stderr}")
    # The whole run is timed, start-up under the sanitizers included, which
    # takes seconds on a loaded machine; the message names the bound used.
    ls.check(took < bound + 4, f"start-up took {took:.2f}s against a bound of {bound}s")
    shutil.rmtree(folder, ignore_errors=True)


def silent_listeners():
    # Accepts and never speaks.
    quiet = socket.socket()
    quiet.bind(("127.0.0.1", 0))
    quiet.listen(8)
    port = quiet.getsockname()[1]
    taken = []
    stop = threading.Event()

    def accept():
        quiet.settimeout(0.1)
        while not stop.is_set():
            try:
                taken.append(quiet.accept()[0])
            except socket.timeout:
                pass

    acceptor = threading.Thread(target=accept)
    acceptor.start()
    try:
        start_up_fails(port, "  connect_timeout: 0.3\n", 0.3,
                       f"connecting to 127.0.0.1:{port} timed out after 300ms (db.connect_timeout)")
    finally:
        stop.set()
        acceptor.join()
        for s in taken:
            s.close()
        quiet.close()

    # Never accepts, its backlog full: further SYNs go unanswered.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    port = full.getsockname()[1]
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        fillers.append(s)
    time.sleep(0.2)
    try:
        start_up_fails(port, "  connect_timeout: 0.5\n", 0.5,
                       f"connecting to 127.0.0.1:{port} timed out after 500ms (db.connect_timeout)")
    finally:
        for s in fillers:
            s.close()
        full.close()


def slow_statement_and_pool_wait():
    schema = ls.Schema()
    try:
        schema.exec("DROP TABLE ps_endpoints; CREATE VIEW ps_endpoints AS "
                    "SELECT 'slow' AS id FROM (SELECT SLEEP(3) AS s) AS t")
        extra = ("  max_idle: 1\n  max_open: 1\n  statement_timeout: 0.5\n"
                 "  pool_wait_timeout: 0.2\n")
        svc = ls.Service(BINARY, config(os.environ["TEST_DB_PORT"], schema.user, schema.password,
                                        schema.name, extra))
        try:
            answers = {}

            def get(name, path):
                began = time.monotonic()
                status, _, body = ls.request(svc.port, "GET", path)
                answers[name] = (status, body.decode(), time.monotonic() - began)

            first = threading.Thread(target=get, args=("list", "/api/v1/endpoints"))
            first.start()
            time.sleep(0.1)  # the list holds the one connection
            get("lookup", "/api/v1/endpoints/slow")
            first.join()
            status, body, took = answers["list"]
            ls.check(status != 200 and "statement timed out after 500ms (db.statement_timeout)"
                     in body, f"slow list: {status} {body}")
            ls.check(took < 1.5, f"slow list answered after {took:.2f}s")
            status, body, took = answers["lookup"]
            ls.check(status != 200 and "waiting for a database connection timed out after 200ms "
                     "(db.pool_wait_timeout)" in body, f"lookup behind it: {status} {body}")
            ls.check(took < 1.0, f"lookup behind it answered after {took:.2f}s")
        finally:
            svc.stop()
        log = svc.stdout()
        ls.check("statement timed out after 500ms (db.statement_timeout)" in log and
                 "SELECT * FROM `ps_endpoints`" in log, f"query log:\n{log}")
    finally:
        schema.close()


def frozen_database():
    folder = tempfile.mkdtemp(prefix="endpoints-api-frozen-db-")
    try:
        port = subprocess.run(["bash", MARIADB, "start", folder], check=True, text=True,
                              capture_output=True, timeout=120).stdout.strip()
        subprocess.run(["bash", MARIADB, "seed", folder], check=True, timeout=60)
        with open(os.path.join(folder, "password")) as f:
            password = f.read().strip()
        with open(os.path.join(folder, "mysqld.pid")) as f:
            db_pid = int(f.read().strip())
        extra = ("  max_idle: 4\n  max_open: 8\n  connect_timeout: 0.5\n"
                 "  statement_timeout: 0.5\n  pool_wait_timeout: 0.5\n")
        # Under AddressSanitizer, freed memory waits in its quarantine (up to
        # 256 MiB) and resident memory would grow with every request.
        if "ASAN_OPTIONS" in os.environ:
            os.environ["ASAN_OPTIONS"] += ":quarantine_size_mb=0"
        svc = ls.Service(BINARY, config(port, "endpoints", password, "endpoints", extra))
        try:
            frozen_under_load(svc, db_pid)
        finally:
            os.kill(db_pid, signal.SIGCONT)
            svc.stop()
        log = svc.stdout()
        ls.check("timed out after 500ms" in log, "no time-out in the query log")
    finally:
        subprocess.run(["bash", MARIADB, "stop", folder], timeout=60)
        shutil.rmtree(folder, ignore_errors=True)


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def frozen_under_load(svc, db_pid):
    for path in ("/api/v1/endpoints", "/api/v1/endpoints/edge-01"):
        status, _, _ = ls.request(svc.port, "GET", path)
        ls.check(status == 200, f"{path} before the freeze: {status}")
    before = descriptors(svc.proc.pid)
    rss_before = resident_kib(svc.proc.pid)
    rss_most = rss_before
    stop = threading.Event()
    slowest = {}
    errors = []

    def load(path):
        while not stop.is_set():
            began = time.monotonic()
            try:
                status, _, body = ls.request(svc.port, "GET", path)
            except OSError as e:
                errors.append(f"{path}: {e}")
                continue
            took = time.monotonic() - began
            slowest[path] = max(slowest.get(path, 0), took)
            if status != 200 and b"timed out after 500ms" not in body:
                errors.append(f"{path}: {status} {body[:200]!r}")

    workers = [threading.Thread(target=load, args=(p,))
               for p in ("/api/v1/endpoints", "/api/v1/endpoints/edge-01") * 6]
    for w in workers:
        w.start()
    time.sleep(0.5)
    os.kill(db_pid, signal.SIGSTOP)
    health_slowest = 0.0
    most = before
    try:
        frozen_until = time.monotonic() + 4
        while time.monotonic() < frozen_until:
            began = time.monotonic()
            status, _, _ = ls.request(svc.port, "GET", "/health")
            health_slowest = max(health_slowest, time.monotonic() - began)
            ls.check(status == 200, f"/health during the freeze: {status}")
            most = max(most, descriptors(svc.proc.pid))
            rss_most = max(rss_most, resident_kib(svc.proc.pid))
            time.sleep(0.1)
    finally:
        os.kill(db_pid, signal.SIGCONT)
    time.sleep(1)
    stop.set()
    for w in workers:
        w.join()
    ls.check(not errors, f"{len(errors)} unexpected answer(s), first: {errors[:3]}")
    for path, took in slowest.items():
        # A take may wait for the pool, then open, then run the statement.
        ls.check(took < 2.5, f"{path}: slowest answer {took:.2f}s during the freeze")
    ls.check(health_slowest < 0.5, f"/health took up to {health_slowest:.2f}s during the freeze")
    # Waiting statements hold no growing buffers: memory stays near where it was.
    ls.check(rss_most <= rss_before + 16 * 1024,
             f"resident memory {rss_before} KiB before the freeze, up to {rss_most} KiB in it")
    print("slowest answers during the freeze: " +
          ", ".join(f"{p} {t:.2f}s" for p, t in sorted(slowest.items())) +
          f", /health {health_slowest:.3f}s; descriptors {before} before, up to {most}; "
          f"resident {rss_before} KiB before, up to {rss_most} KiB")
    # Thirteen clients, and eight database connections with up to four
    # descriptors each while they open (the socket, the handshake's pair and
    # its copy, the reactor's copy).
    ls.check(most <= before + 13 + 8 * 4, f"descriptors {before} before, up to {most} frozen")
    for path in ("/api/v1/endpoints", "/api/v1/endpoints/edge-01"):
        status, _, body = ls.request(svc.port, "GET", path)
        ls.check(status == 200, f"{path} after SIGCONT: {status} {body[:200]!r}")
    # Back to what it had, give or take its idle connections: up to four,
    # two descriptors each (the socket and the event loop's copy).
    deadline = time.monotonic() + 5
    while descriptors(svc.proc.pid) > before + 4 * 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    after = descriptors(svc.proc.pid)
    ls.check(after <= before + 4 * 2, f"descriptors {before} before the freeze, {after} after it")


def main():
    ls.skip_without_database()
    silent_listeners()
    slow_statement_and_pool_wait()
    frozen_database()


ls.run(main)
