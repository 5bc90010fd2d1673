#!/usr/bin/env python3
"""A stop with server.drain_seconds set: SIGTERM closes idle connections at
once and the public port to new ones, /ready answers 503, systemd hears
STOPPING=1, the request in flight gets its whole answer (with "Connection:
close") and its access-log line, and the process then ends as SIGTERM ends
it. Past the drain time what is left is cut off; without the setting a stop
cuts off at once, as it always did.

    drain_test.py BINARY
"""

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
import live_service  # noqa: E402

BINARY = sys.argv[1]
check = live_service.check
SLEEP_PER_ROW = 0.4


def slow_schema(rows):
    """A schema whose ps_endpoints is a view that sleeps on every row, so a
    list takes rows × SLEEP_PER_ROW seconds."""
    schema = live_service.Schema()
    schema.exec("DROP TABLE ps_endpoints; CREATE TABLE base (id VARCHAR(255) PRIMARY KEY);"
                "INSERT INTO base VALUES " + ",".join(f"('s{i}')" for i in range(rows)) + ";"
                f"CREATE VIEW ps_endpoints AS SELECT id FROM base WHERE SLEEP({SLEEP_PER_ROW}) = 0")
    return schema


class Instance:
    def __init__(self, schema, drain, folder, wait=None):
        self.port = live_service.free_port()
        self.admin = live_service.free_port()
        text = schema.config_yaml(f"127.0.0.1:{self.port}") + \
            f'admin:\n  addr: "127.0.0.1:{self.admin}"\n'
        if drain is not None:
            text = text.replace("server:\n", f"server:\n  drain_seconds: {drain}\n")
        if wait is not None:
            text = text.replace("server:\n", f"server:\n  drain_wait_seconds: {wait}\n")
        config = os.path.join(folder, "config.yaml")
        with open(config, "w") as f:
            f.write(text)
        self.manager = live_service.ManagerSocket(os.path.join(folder, "notify"))
        self.proc = subprocess.Popen([BINARY, "-config", config], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     env=self.manager.env())
        check(self.manager.receive() == b"READY=1", "no READY=1")

    def close(self):
        live_service.end_process(self.proc, None)
        self.manager.close()


def exchange(sock, path):
    """One keep-alive request on sock; the raw answer, read to its end."""
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n")
                   if line.lower().startswith(b"content-length:")), 0)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def in_background(port, path):
    """Sends a request on a new connection in a thread; result[0] gets the
    answer (or the error)."""
    result = []

    def run():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                result.append(exchange(s, path))
        except OSError as e:
            result.append(e)
    thread = threading.Thread(target=run)
    thread.start()
    return thread, result


def drains(folder):
    schema = slow_schema(rows=5)  # a list takes 2 s
    service = Instance(schema, 10, folder)
    try:
        idle = socket.create_connection(("127.0.0.1", service.port), timeout=10)
        check(b" 200 " in exchange(idle, "/health"), "the idle connection's first answer")
        thread, result = in_background(service.port, "/api/v1/endpoints")
        time.sleep(0.5)  # the list is in flight
        service.proc.send_signal(signal.SIGTERM)
        check(service.manager.receive() == b"STOPPING=1", "no STOPPING=1")
        idle.settimeout(2)
        check(idle.recv(100) == b"", "the idle connection stayed open")
        idle.close()
        time.sleep(0.2)
        try:
            socket.create_connection(("127.0.0.1", service.port), timeout=2).close()
            check(False, "the public port still took a connection while draining")
        except OSError:
            pass
        status, _, body = live_service.request(service.admin, "GET", "/ready")
        check(status == 503 and b"stopping" in body, f"/ready while draining: {status} {body!r}")
        thread.join()
        answer = result[0]
        check(isinstance(answer, bytes) and answer.startswith(b"HTTP/1.1 200 OK"),
              f"the list in flight: {answer!r}")
        check(isinstance(answer, bytes) and b"\r\nConnection: close\r\n" in answer,
              f"the list in flight was not told the connection closes: {answer!r}")
        check(isinstance(answer, bytes) and answer.endswith(b'"msg":"success"}')
              and answer.count(b'"id"') == 5, f"the list in flight was cut: {answer!r}")
        out, _ = service.proc.communicate(timeout=10)
        check(service.proc.returncode == -signal.SIGTERM,
              f"ended with {service.proc.returncode}, not as SIGTERM ends it")
        check(b'| 200 |' in out and b'"/api/v1/endpoints"' in out,
              f"no access-log line for the list in flight: {out!r}")
    finally:
        service.close()
        schema.close()


def cuts_off(folder, drain):
    schema = slow_schema(rows=10)  # a list takes 4 s
    service = Instance(schema, drain, folder)
    try:
        thread, result = in_background(service.port, "/api/v1/endpoints")
        time.sleep(0.5)
        start = time.monotonic()
        service.proc.send_signal(signal.SIGTERM)
        service.proc.communicate(timeout=10)
        took = time.monotonic() - start
        check(service.proc.returncode == -signal.SIGTERM, f"ended with {service.proc.returncode}")
        limit = 0.5 + (drain or 0)
        check(took < limit, f"drain {drain}: the stop took {took:.1f}s")
        thread.join()
        answer = result[0]
        check(not (isinstance(answer, bytes) and b" 200 " in answer),
              f"drain {drain}: the list finished after all: {answer!r}")
    finally:
        service.close()
        schema.close()


def waits_first(folder):
    """With a wait, /ready turns 503 at once while the public port goes on
    serving; the drain follows the wait."""
    schema = live_service.Schema(ids=["a"])
    service = Instance(schema, 5, folder, wait=2)
    try:
        service.proc.send_signal(signal.SIGTERM)
        check(service.manager.receive() == b"STOPPING=1", "no STOPPING=1")
        status, _, body = live_service.request(service.admin, "GET", "/ready")
        check(status == 503, f"/ready during the wait: {status} {body!r}")
        status, _, _ = live_service.request(service.port, "GET", "/api/v1/endpoints/a")
        check(status == 200, f"a new connection during the wait: {status}")
        start = time.monotonic()
        service.proc.communicate(timeout=10)
        took = time.monotonic() - start
        check(service.proc.returncode == -signal.SIGTERM, f"ended with {service.proc.returncode}")
        check(1.0 < took < 3.0, f"the stop with a 2 s wait took {took:.1f}s after the lookup")
    finally:
        service.close()
        schema.close()


def main():
    live_service.skip_without_database()
    folder = tempfile.mkdtemp(prefix="endpoints-api-test-")
    try:
        drains(folder)
        waits_first(folder)
        cuts_off(folder, 1)
        cuts_off(folder, None)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return "ok"


live_service.run(main)
