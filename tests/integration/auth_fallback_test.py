#!/usr/bin/env python3
"""The handshake when the server names an authentication method the client
does not use. MariaDB always names mysql_native_password, so a small scripted
server on loopback plays the other side of the handshake here; every other
database test runs against the real MariaDB.

    auth_fallback_test.py BINARY

1. The greeting names client_ed25519: the client writes its "[mysql]" line,
   opens a new connection, answers with mysql_native_password, follows the
   server's switch with the right scramble, and the service starts.
2. The greeting names mysql_native_password and the server then switches to
   client_ed25519: the switch cannot be followed, start-up fails, and no
   fallback line is written.
"""

import hashlib
import http.client
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY = sys.argv[1]
PASSWORD = "fallback-secret"
failures = []


def check(ok, msg):
    if not ok:
        failures.append(msg)
        print("FAIL:", msg)


def native_scramble(password, seed):
    stage1 = hashlib.sha1(password.encode()).digest()
    stage2 = hashlib.sha1(stage1).digest()
    mask = hashlib.sha1(seed + stage2).digest()
    return bytes(a ^ b for a, b in zip(stage1, mask))


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq & 0xFF]) + payload


def read_packet(conn):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    head = exactly(4)
    if head is None:
        return None, None
    return head[3], exactly(int.from_bytes(head[:3], "little"))


def lenenc(data):
    return bytes([len(data)]) + data


OK = b"\x00\x00\x00\x02\x00\x00\x00"
EOF = b"\xfe\x00\x00\x02\x00"


def greeting(method, seed):
    caps = 0x0200 | 0x8000 | 0x00080000 | 0x0008 | 0x2000 | 0x00010000 | 0x00020000
    body = b"\x0a" + b"5.5.5-10.11.6-fake\x00" + struct.pack("<I", 7) + seed[:8] + b"\x00"
    body += struct.pack("<H", caps & 0xFFFF) + bytes([45]) + struct.pack("<H", 2)
    body += struct.pack("<H", caps >> 16) + bytes([21]) + b"\x00" * 10 + seed[8:] + b"\x00"
    return body + method.encode() + b"\x00"


def handshake_method(response):
    """The method a protocol-4.1 handshake response names, and its answer."""
    caps = struct.unpack("<I", response[:4])[0]
    pos = response.index(b"\x00", 32) + 1  # past the user name
    answer = response[pos + 1:pos + 1 + response[pos]]
    pos += 1 + response[pos]
    if caps & 0x0008:  # a database name follows
        pos = response.index(b"\x00", pos) + 1
    return response[pos:response.index(b"\x00", pos)].decode(), answer


def serve_commands(conn):
    """OK to SET NAMES and ping, one row for SELECT VERSION(), until quit."""
    while True:
        seq, body = read_packet(conn)
        if body is None or body[:1] == b"\x01":
            return
        if body[:1] == b"\x03" and body[1:] == b"SELECT VERSION()":
            column = (lenenc(b"def") + lenenc(b"") * 3 + lenenc(b"VERSION()") + lenenc(b"")
                      + b"\x0c" + struct.pack("<HIBHB", 45, 64, 0xFD, 0, 0) + b"\x00\x00")
            conn.sendall(packet(1, b"\x01") + packet(2, column) + packet(3, EOF)
                         + packet(4, lenenc(b"10.11.6-fake")) + packet(5, EOF))
        else:
            conn.sendall(packet(seq + 1, OK))


class ScriptedServer:
    """Accepts connections on loopback and runs script(conn, log) for each."""

    def __init__(self, script):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.log = []
        self.script = script
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                try:
                    self.script(conn, self.log)
                except (OSError, ValueError, IndexError) as e:
                    self.log.append(("error", repr(e)))

    def close(self):
        self.sock.close()


def unusable_greeting_then_native(conn, log):
    seed = b"A" * 20
    if not any(entry[0] == "greeting" for entry in log):
        log.append(("greeting", "client_ed25519"))
        conn.sendall(packet(0, greeting("client_ed25519", seed)))
        _, body = read_packet(conn)
        log.append(("first answer", body))
        return
    conn.sendall(packet(0, greeting("client_ed25519", seed)))
    seq, body = read_packet(conn)
    method, _ = handshake_method(body)
    log.append(("second method", method))
    fresh = b"B" * 20
    conn.sendall(packet(seq + 1, b"\xfe" + b"mysql_native_password\x00" + fresh + b"\x00"))
    seq, answer = read_packet(conn)
    log.append(("switch answer ok", answer == native_scramble(PASSWORD, fresh)))
    conn.sendall(packet(seq + 1, OK))
    serve_commands(conn)


def switch_to_unusable(conn, log):
    seed = b"C" * 20
    conn.sendall(packet(0, greeting("mysql_native_password", seed)))
    seq, body = read_packet(conn)
    method, answer = handshake_method(body)
    log.append(("method", method, answer == native_scramble(PASSWORD, seed)))
    conn.sendall(packet(seq + 1, b"\xfe" + b"client_ed25519\x00" + seed + b"\x00"))
    _, body = read_packet(conn)
    log.append(("after switch", body))


def write_config(folder, db_port, http_port):
    path = os.path.join(folder, "config.yaml")
    with open(path, "w") as f:
        f.write(f'server:\n  addr: "127.0.0.1:{http_port}"\n'
                f'db:\n  host: "127.0.0.1"\n  port: "{db_port}"\n  user: "u"\n'
                f'  pass: "{PASSWORD}"\n  name: "endpoints"\n')
    return path


FALLBACK_LINE = re.compile(
    r"^\[mysql\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d connection\.cpp:\d+: could not use requested "
    r"auth plugin 'client_ed25519': .+$", re.M)


def test_unusable_greeting_falls_back():
    server = ScriptedServer(unusable_greeting_then_native)
    folder = tempfile.mkdtemp(prefix="auth-fallback-")
    http_port = live_service.free_port()
    proc = subprocess.Popen([BINARY, "-config", write_config(folder, server.port, http_port)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        live_service.wait_for_port(http_port, proc)
        conn = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
        conn.request("GET", "/health")
        check(conn.getresponse().status == 200, "the service does not answer /health")
    except RuntimeError as e:
        check(False, f"the service did not start: {e}")
    finally:
        live_service.end_process(proc, folder)
        server.close()
    err = proc.stderr.read().decode(errors="replace")
    log = dict((entry[0], entry[1]) for entry in server.log)
    check(len(FALLBACK_LINE.findall(err)) == 1, f"want one fallback line on stderr, got: {err!r}")
    check(log.get("first answer", b"") is None,
          f"the first connection got an answer: {log.get('first answer')!r}")
    check(log.get("second method") == "mysql_native_password",
          f"second attempt named {log.get('second method')!r}")
    check(log.get("switch answer ok") is True, "the answer to the switch is not the native scramble")
    check(PASSWORD not in err, "the password reached standard error")


def test_switch_to_unusable_fails():
    server = ScriptedServer(switch_to_unusable)
    folder = tempfile.mkdtemp(prefix="auth-switch-")
    proc = subprocess.run([BINARY, "-config", write_config(folder, server.port,
                                                           live_service.free_port())],
                          capture_output=True, timeout=30)
    server.close()
    shutil.rmtree(folder, ignore_errors=True)
    err = proc.stderr.decode(errors="replace")
    check(proc.returncode == 1, f"start-up ended with {proc.returncode}, want 1")
    check("failed to connect database: " in err, f"no fatal line: {err!r}")
    check(not FALLBACK_LINE.search(err), "a switch request wrote the greeting's fallback line")
    methods = [entry for entry in server.log if entry[0] == "method"]
    check(methods == [("method", "mysql_native_password", True)],
          f"handshakes seen: {server.log!r}")


test_unusable_greeting_falls_back()
test_switch_to_unusable_fails()
if failures:
    sys.exit(1)
print("ok")
