#!/usr/bin/env python3
"""Readiness under a service manager: with NOTIFY_SOCKET set, the service
sends "READY=1" once, and only once its listeners take connections; a start
that fails sends nothing; a socket nobody listens on changes nothing.

    notify_test.py BINARY
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY = sys.argv[1]
check = live_service.check


def start(config_text, notify_path, folder):
    port = live_service.free_port()
    config = os.path.join(folder, "config.yaml")
    with open(config, "w") as f:
        f.write(config_text.replace("@ADDR@", f"127.0.0.1:{port}"))
    env = dict(os.environ, NOTIFY_SOCKET=notify_path)
    proc = subprocess.Popen([BINARY, "-config", config], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return proc, port


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    live_service.skip_without_database()
    schema = live_service.Schema(ids=["a"])
    folder = tempfile.mkdtemp(prefix="endpoints-api-test-")
    try:
        for abstract in (False, True):
            path = os.path.join(folder, "notify") if not abstract else f"@endpoints-api-{os.getpid()}"
            manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            manager.bind(path if not abstract else "\0" + path[1:])
            manager.settimeout(20)
            proc, port = start(schema.config_yaml("@ADDR@") + 'admin:\n  addr: "127.0.0.1:0"\n',
                               path, folder)
            try:
                message = manager.recv(4096)
                check(message == b"READY=1", f"notification: {message!r}")
                check(accepts(port), "READY=1 came before the listener took connections")
                manager.settimeout(0.5)
                try:
                    extra = manager.recv(4096)
                    check(False, f"a second notification: {extra!r}")
                except socket.timeout:
                    pass
            finally:
                live_service.end_process(proc, None)
                manager.close()
                if not abstract:
                    os.unlink(path)

        # A start that fails (no database there) tells the manager nothing.
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        path = os.path.join(folder, "notify-fail")
        manager.bind(path)
        manager.settimeout(0.2)
        bad = schema.config_yaml("@ADDR@").replace(
            f'port: "{os.environ["TEST_DB_PORT"]}"', f'port: "{live_service.free_port()}"')
        proc, _ = start(bad, path, folder)
        out, err = proc.communicate(timeout=60)
        check(proc.returncode == 1, f"failed start: status {proc.returncode}")
        try:
            message = manager.recv(4096)
            check(False, f"a failed start notified {message!r}")
        except socket.timeout:
            pass
        manager.close()

        # Nobody at the socket: the service serves, and says nothing about it.
        proc, port = start(schema.config_yaml("@ADDR@"), os.path.join(folder, "nobody"), folder)
        try:
            live_service.wait_for_port(port, proc)
            status, _, body = live_service.request(port, "GET", "/api/v1/endpoints/a")
            check(status == 200, f"lookup with no manager listening: {status} {body!r}")
        finally:
            live_service.end_process(proc, None)
            out, err = proc.communicate()
            check(b"NOTIFY" not in out + err and b"notify" not in out + err,
                  f"output mentions the notification: {err!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        schema.close()
    return "ok"


live_service.run(main)
