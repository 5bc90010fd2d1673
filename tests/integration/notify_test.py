#!/usr/bin/env python3
"""Readiness under a service manager: with NOTIFY_SOCKET set, the service
sends "READY=1" once, and only once its listeners take connections; a start
that fails sends nothing; a socket nobody listens on changes nothing; nor
does one whose owner never reads it: the service serves and stops at once.

    notify_test.py BINARY
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY = sys.argv[1]
check = live_service.check


def start(config_text, env, folder):
    port = live_service.free_port()
    config = os.path.join(folder, "config.yaml")
    with open(config, "w") as f:
        f.write(config_text.replace("@ADDR@", f"127.0.0.1:{port}"))
    proc = subprocess.Popen([BINARY, "-config", config], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return proc, port


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def fill_queue(manager):
    """Sends to the manager's socket until its queue takes no more: each
    sender socket has a send buffer of its own, so fresh senders go on until
    the first datagram of one is refused. Returns the senders."""
    address = manager.sock.getsockname()
    senders = []
    for _ in range(200):
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sender.setblocking(False)
        senders.append(sender)
        sent = 0
        try:
            while True:
                sender.sendto(b"X=1", address)
                sent += 1
        except BlockingIOError:
            pass
        if sent == 0:
            return senders
    raise RuntimeError("the manager's queue never filled")


def unread_manager(schema, folder):
    """A manager socket whose queue is full: READY=1 and STOPPING=1 cannot be
    delivered. The service answers /health at once all the same, and with a
    drain set a SIGTERM ends it at once."""
    manager = live_service.ManagerSocket(os.path.join(folder, "notify-full"))
    senders = fill_queue(manager)
    config = schema.config_yaml("@ADDR@").replace("server:\n", "server:\n  drain_seconds: 5\n")
    proc, port = start(config, manager.env(), folder)
    try:
        live_service.wait_for_port(port, proc)
        began = time.monotonic()
        try:
            status, _, body = live_service.request(port, "GET", "/health")
            check(status == 200, f"/health with the manager's queue full: {status} {body!r}")
        except OSError as e:
            check(False, f"/health with the manager's queue full: {e!r}")
        check(time.monotonic() - began < 2, "/health took more than 2 s with the queue full")
        began = time.monotonic()
        proc.terminate()
        try:
            proc.wait(timeout=3)
            check(proc.returncode == -15,
                  f"SIGTERM with the manager's queue full ended it with {proc.returncode}, "
                  f"after {time.monotonic() - began:.1f} s")
        except subprocess.TimeoutExpired:
            check(False, "SIGTERM with the manager's queue full: still running after 3 s")
    finally:
        live_service.end_process(proc, None)
        proc.communicate()
        for sender in senders:
            sender.close()
        manager.close()


def main():
    live_service.skip_without_database()
    schema = live_service.Schema(ids=["a"])
    folder = tempfile.mkdtemp(prefix="endpoints-api-test-")
    try:
        for abstract in (False, True):
            path = os.path.join(folder, "notify") if not abstract else f"@endpoints-api-{os.getpid()}"
            manager = live_service.ManagerSocket(path)
            proc, port = start(schema.config_yaml("@ADDR@") + 'admin:\n  addr: "127.0.0.1:0"\n',
                               manager.env(), folder)
            try:
                message = manager.receive()
                check(message == b"READY=1", f"notification: {message!r}")
                check(accepts(port), "READY=1 came before the listener took connections")
                extra = manager.receive(timeout=0.5)
                check(extra is None, f"a second notification: {extra!r}")
            finally:
                live_service.end_process(proc, None)
                manager.close()

        # A start that fails (no database there) tells the manager nothing.
        manager = live_service.ManagerSocket(os.path.join(folder, "notify-fail"))
        bad = schema.config_yaml("@ADDR@").replace(
            f'port: "{os.environ["TEST_DB_PORT"]}"', f'port: "{live_service.free_port()}"')
        proc, _ = start(bad, manager.env(), folder)
        out, err = proc.communicate(timeout=60)
        check(proc.returncode == 1, f"failed start: status {proc.returncode}")
        message = manager.receive(timeout=0.2)
        check(message is None, f"a failed start notified {message!r}")
        manager.close()

        # Nobody at the socket: the service serves, and says nothing about it.
        nobody = dict(os.environ, NOTIFY_SOCKET=os.path.join(folder, "nobody"))
        proc, port = start(schema.config_yaml("@ADDR@"), nobody, folder)
        try:
            live_service.wait_for_port(port, proc)
            status, _, body = live_service.request(port, "GET", "/api/v1/endpoints/a")
            check(status == 200, f"lookup with no manager listening: {status} {body!r}")
        finally:
            live_service.end_process(proc, None)
            out, err = proc.communicate()
            check(b"NOTIFY" not in out + err and b"notify" not in out + err,
                  f"output mentions the notification: {err!r}")

        unread_manager(schema, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        schema.close()
    return "ok"


live_service.run(main)
