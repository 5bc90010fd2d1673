#!/usr/bin/env python3
"""Standard output and standard error on one pipe, as under `2>&1` or the
journal: access-log lines of requests under load, query-log entries and
[mysql] lines of a database whose connections are cut again and again, all
through a reader slower than the service writes. Every line must come out
whole, and every answered request must have its access-log line.

    shared_output_test.py BINARY
"""

import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY = sys.argv[1]
check = live_service.check
LOAD_SECONDS = 4
CUTS = 40
CLIENTS = 8

STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
LINE_FORMS = [
    # an access-log line
    re.compile(r"\[API\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| \d{3} \| +\S+ \| +\S+ \| "
               r"\w+ +\"[^\"]*\""),
    # a [mysql] diagnostic line
    re.compile(r"\[mysql\] " + STAMP + r" [\w.]+:\d+: .+"),
    # a query-log entry: a blank line, the stamped location and error, the statement
    re.compile(r""),
    re.compile(STAMP + r" \x1b\[31;1m\S+:\d+ \x1b\[35;1m.+"),
    re.compile(r"\x1b\[0m\x1b\[33m\[[0-9.]+ms\] \x1b\[34;1m\[rows:\d+\]\x1b\[0m SELECT .+"),
    # the same for a slow statement
    re.compile(r"\x1b\[0m\x1b\[31;1m\[[0-9.]+ms\] \x1b\[33m\[rows:\d+\]\x1b\[35m SELECT .+\x1b\[0m"),
    # the service's start and stop
    re.compile(r"(\[API-debug\] |" + STAMP + r" ).+"),
]


class Forwarder:
    """A loopback TCP forwarder to the database whose connections can all be
    cut at once, as a database restart cuts them."""

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.open = []
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.open += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            cut, self.open = self.open, []
        for s in cut:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.stopped = True
        self.listener.close()
        self.cut()


def slow_reader(pipe, chunks):
    """Reads the shared pipe in small pieces with pauses, so the service
    often finds it full and its writes are taken a part at a time."""
    while True:
        data = os.read(pipe.fileno(), 512)
        if not data:
            return
        chunks.append(data)
        time.sleep(0.002)


def client(port, paths, stop, answered):
    conn = None
    i = 0
    while not stop.is_set():
        try:
            if conn is None:
                conn = live_service.http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", paths[i % len(paths)])
            conn.getresponse().read()
            answered.append(1)
        except OSError:
            conn = None
        i += 1


def main():
    live_service.skip_without_database()
    schema = live_service.Schema(ids=[f"id-{n:03d}" for n in range(200)])
    forwarder = Forwarder(int(os.environ["TEST_DB_PORT"]))
    folder = live_service.tempfile.mkdtemp(prefix="endpoints-api-test-")
    port = live_service.free_port()
    config = os.path.join(folder, "config.yaml")
    with open(config, "w") as f:
        f.write(schema.config_yaml(f"127.0.0.1:{port}").replace(
            os.environ["TEST_DB_PORT"], str(forwarder.port)))
    proc = subprocess.Popen([BINARY, "-config", config], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    chunks = []
    reader = threading.Thread(target=slow_reader, args=(proc.stdout, chunks))
    reader.start()
    answered = []
    try:
        live_service.wait_for_port(port, proc)
        # Long targets make long lines: a turn's batch of them is larger
        # than the kernel writes to a pipe at once.
        paths = ["/api/v1/endpoints", "/api/v1/endpoints/id-007", "/health",
                 "/" + "x" * 3000, "/api/v1/endpoints/" + "y" * 2000]
        stop = threading.Event()
        clients = [threading.Thread(target=client, args=(port, paths, stop, answered))
                   for _ in range(CLIENTS)]
        for c in clients:
            c.start()
        for _ in range(CUTS):
            time.sleep(LOAD_SECONDS / CUTS)
            forwarder.cut()
        stop.set()
        for c in clients:
            c.join()
    finally:
        live_service.end_process(proc, folder)
        reader.join()
        forwarder.close()
        schema.close()

    text = b"".join(chunks).decode("utf-8", errors="replace")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    broken = [l for l in lines if not any(f.fullmatch(l.rstrip("\r")) for f in LINE_FORMS)]
    check(not broken, f"{len(broken)} of {len(lines)} lines are not whole; first: "
          f"{[l[:300] for l in broken[:3]]!r}")
    access = sum(l.startswith("[API] ") for l in lines)
    check(access >= len(answered), f"{len(answered)} answers but {access} access-log lines")
    check(any(l.startswith("[mysql] ") for l in lines), "no [mysql] line: the cuts were not seen")
    check(any("\x1b[31;1m" in l for l in lines), "no query-log entry: no statement failed")
    return f"{len(lines)} lines whole, {len(answered)} answers"


live_service.run(main)
