#!/usr/bin/env python3
"""Rolling restarts behind nginx: two instances with a drain time behind the
two-instance example, a steady load of lookups through nginx, and each
instance stopped (SIGTERM), started again and waited for (READY=1) in turn,
the next one once nginx has taken the last one back, two rounds. Every answer must be right: no 502, no reset, no other
status.

    rolling_restart_test.py BINARY SOURCE_DIR
"""

import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402
import nginx_examples_test as examples  # noqa: E402

BINARY = sys.argv[1]
check = live_service.check
ROUNDS = 2
CLIENTS = 4
# nginx takes an instance that refused a connection out for the example's
# fail_timeout (10 s): the next instance restarts only after that, as an
# operator's rolling restart waits for the balancer to take the last one
# back.
GAP = 11
WANT = b'{"code":0,"data":{"id":"edge-02"},"msg":"success"}'


class Instance:
    """The service on a fixed port, with a drain time, started under a
    notification socket so that a start is over once it says READY=1."""

    def __init__(self, schema, folder, name):
        self.port = live_service.free_port()
        self.config = os.path.join(folder, f"{name}.yaml")
        with open(self.config, "w") as f:
            f.write(schema.config_yaml(f"127.0.0.1:{self.port}").replace(
                "server:\n", "server:\n  drain_seconds: 10\n"))
        self.notify_path = os.path.join(folder, f"{name}.notify")
        self.proc = None

    def start(self):
        manager = live_service.ManagerSocket(self.notify_path)
        try:
            self.proc = subprocess.Popen(
                [BINARY, "-config", self.config], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=manager.env())
            check(manager.receive(timeout=30) == b"READY=1", "no READY=1")
        finally:
            manager.close()

    def restart(self):
        """SIGTERM, the drained end, a new start; the seconds it took."""
        begin = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        check(self.proc.returncode == -signal.SIGTERM, f"ended with {self.proc.returncode}")
        self.start()
        return time.monotonic() - begin

    def stop(self):
        if self.proc:
            live_service.end_process(self.proc, None)


def load(port, stop, tally):
    conn = None
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/api/v1/endpoints/edge-02")
            resp = conn.getresponse()
            body = resp.read()
            key = "right" if (resp.status, body) == (200, WANT) else f"{resp.status} {body[:80]!r}"
        except (OSError, http.client.HTTPException) as e:
            key = f"{type(e).__name__}: {e}"
            conn = None
        with tally["lock"]:
            tally[key] = tally.get(key, 0) + 1


def main():
    live_service.skip_without_database()
    schema = live_service.Schema(ids=["edge-01", "edge-02"])
    folder = tempfile.mkdtemp(prefix="endpoints-api-test-")
    instances = [Instance(schema, folder, "a"), Instance(schema, folder, "b")]
    nginx = None
    try:
        for i in instances:
            i.start()
        port = live_service.free_port()
        site = examples.substitute(open(os.path.join(examples.EXAMPLES, "two-instances.conf")).read(),
                                   [("127.0.0.1:9091", f"127.0.0.1:{instances[0].port}"),
                                    ("127.0.0.1:9092", f"127.0.0.1:{instances[1].port}"),
                                    ("listen 80;", f"listen 127.0.0.1:{port};")])
        nginx = examples.Nginx(site, port)
        stop = threading.Event()
        tally = {"lock": threading.Lock()}
        clients = [threading.Thread(target=load, args=(port, stop, tally)) for _ in range(CLIENTS)]
        for c in clients:
            c.start()
        started = time.monotonic()
        restarts = []
        for _ in range(ROUNDS):
            for i in instances:
                restarts.append(i.restart())
                time.sleep(GAP)
        stop.set()
        for c in clients:
            c.join()
        elapsed = time.monotonic() - started
    finally:
        if nginx:
            if os.environ.get("SHOW_NGINX_LOG"):
                print(open(os.path.join(nginx.dir, "error.log")).read()[-3000:])
            nginx.stop()
        for i in instances:
            i.stop()
        shutil.rmtree(folder, ignore_errors=True)
        schema.close()
    tally.pop("lock")
    right = tally.pop("right", 0)
    check(not tally, f"answers that were not right: {tally}")
    check(right > 0, "no answer at all")
    return (f"{right} right answers in {elapsed:.1f}s through {len(restarts)} restarts "
            f"(each {min(restarts):.2f}-{max(restarts):.2f}s), none wrong")


live_service.run(main)
