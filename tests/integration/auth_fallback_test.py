#!/usr/bin/env python3
"""The handshake when the server names an authentication method the client
does not use, or sends what a real MariaDB on loopback never does. MariaDB
always names mysql_native_password, so a small scripted server on loopback
plays the other side of the handshake here; every other database test runs
against the real MariaDB.

    auth_fallback_test.py BINARY

1. The greeting names a method the client does not use: the client writes
   its "[mysql]" line, opens a new connection and answers that greeting with
   mysql_native_password and the scramble of its nonce. The server takes that
   answer as it stands, or follows it with a switch; either way the service
   starts.
2. The greeting names mysql_native_password and the server then switches to
   a refused method: the switch is not followed, start-up fails naming the
   method the server asked for, and no fallback line is written.
3. Error packets with and without a SQLSTATE, before the greeting and after
   the answer to it: the fatal line shows the SQLSTATE only when one was sent.
4. A greeting with the plugin-auth capability that names no method (an
   empty name) is answered natively on the first connection, also when it
   arrives in pieces; so is a native greeting sent a byte at a time.
5. A packet announced larger than a handshake needs is refused with a
   clear line, not buffered.
"""

import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY = sys.argv[1]
PASSWORD = "fallback-secret"
check = live_service.check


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
    """Accepts connections on loopback and runs script(conn, log) for each.
    close() returns once every connection already made has had its script
    run to the end, so the log is whole when it is read."""

    def __init__(self, script):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.05)
        self.port = self.sock.getsockname()[1]
        self.log = []
        self.script = script
        self.closing = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                if self.closing.is_set():
                    return  # nothing left waiting to be accepted
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                try:
                    self.script(conn, self.log)
                except (OSError, ValueError, IndexError) as e:
                    self.log.append(("error", repr(e)))

    def close(self):
        self.closing.set()
        self.thread.join(timeout=30)
        self.sock.close()


def fallback_script(method, server_switches):
    """The first greeting names method and gets no answer; the second names it
    too and checks the answer: with server_switches the server then switches
    to mysql_native_password with a fresh nonce, else it takes the answer as
    it stands and refuses a wrong one as a real server would."""

    def script(conn, log):
        first = not any(entry[0] == "greeting" for entry in log)
        seed = (b"A" if first else b"B") * 20
        log.append(("greeting", method))
        conn.sendall(packet(0, greeting(method, seed)))
        seq, body = read_packet(conn)
        if first:
            log.append(("first answer", body))
            return
        named, answer = handshake_method(body)
        log.append(("second method", named))
        log.append(("answer is the scramble", answer == native_scramble(PASSWORD, seed)))
        if server_switches:
            fresh = b"C" * 20
            conn.sendall(packet(seq + 1, b"\xfe" + b"mysql_native_password\x00" + fresh + b"\x00"))
            seq, answer = read_packet(conn)
            log.append(("switch answer ok", answer == native_scramble(PASSWORD, fresh)))
        elif answer != native_scramble(PASSWORD, seed):
            conn.sendall(packet(seq + 1, error_packet(1045, "28000", "Access denied")))
            return
        conn.sendall(packet(seq + 1, OK))
        serve_commands(conn)

    return script


def error_packet(number, sqlstate, message):
    marker = b"#" + sqlstate.encode() if sqlstate else b""
    return b"\xff" + struct.pack("<H", number) + marker + message.encode()


def switch_to(request):
    """Greets with mysql_native_password, then sends the switch request."""

    def script(conn, log):
        seed = b"D" * 20
        conn.sendall(packet(0, greeting("mysql_native_password", seed)))
        seq, body = read_packet(conn)
        method, answer = handshake_method(body)
        log.append(("method", method, answer == native_scramble(PASSWORD, seed)))
        conn.sendall(packet(seq + 1, request))
        _, body = read_packet(conn)
        log.append(("after switch", body))

    return script


def refuse_before_greeting(number, sqlstate, message):
    def script(conn, log):
        conn.sendall(packet(0, error_packet(number, sqlstate, message)))
        log.append(("refused",))

    return script


def refuse_answer(number, sqlstate, message):
    def script(conn, log):
        conn.sendall(packet(0, greeting("mysql_native_password", b"E" * 20)))
        seq, _ = read_packet(conn)
        conn.sendall(packet(seq + 1, error_packet(number, sqlstate, message)))
        log.append(("refused",))

    return script


def native_only_script(method, pieces):
    """Greets naming method, sent in pieces (a short pause between them), and
    takes only the native scramble."""

    def script(conn, log):
        seed = b"F" * 20
        whole = packet(0, greeting(method, seed))
        step = -(-len(whole) // pieces)
        for i in range(0, len(whole), step):
            conn.sendall(whole[i:i + step])
            if i + step < len(whole):
                time.sleep(0.005)
        answer_native_only(conn, log, seed)

    return script


def answer_native_only(conn, log, seed):
    seq, body = read_packet(conn)
    named, answer = handshake_method(body)
    native = answer == native_scramble(PASSWORD, seed)
    log.append(("answer", named, native))
    if named != "mysql_native_password" or not native:
        conn.sendall(packet(seq + 1, error_packet(1045, "28000", "Access denied")))
        return
    conn.sendall(packet(seq + 1, OK))
    serve_commands(conn)


def oversized_greeting_script(conn, log):
    """Announces a 16 MiB greeting, sends 100 KB of it and waits for the
    client to give up. The client may close before the 100 KB are sent:
    the send then fails with a reset, which is the same ending."""
    try:
        conn.sendall(b"\xff\xff\xff\x00" + b"\x0a" * 100000)
        closed = conn.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):  # closed with what it did not read
        closed = True
    log.append(("closed by client", closed))


def config_text(db_port, addr):
    return (f'server:\n  addr: "{addr}"\n'
            f'db:\n  host: "127.0.0.1"\n  port: "{db_port}"\n  user: "u"\n'
            f'  pass: "{PASSWORD}"\n  name: "endpoints"\n')


def fallback_line(method):
    return re.compile(
        r"^\[mysql\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d connection\.cpp:\d+: could not use "
        r"requested auth plugin '" + re.escape(method) + r"': .+$", re.M)


ANY_FALLBACK_LINE = re.compile(r"could not use requested auth plugin")


def serve_health(what, script):
    """Starts the service against a scripted server, asks /health once and
    stops both; returns the server's log and the service's standard error."""
    server = ScriptedServer(script)
    err = ""
    try:
        service = live_service.Service(BINARY, config_text(server.port, "@ADDR@"))
        try:
            status, _, _ = live_service.request(service.port, "GET", "/health")
            check(status == 200, f"{what}: the service does not answer /health")
        finally:
            service.stop()
            err = service.stderr()
    except RuntimeError as e:
        check(False, f"{what}: the service did not start: {e}")
    finally:
        server.close()
    return server.log, err


def test_unusable_greeting_falls_back(method, server_switches):
    what = f"greeting {method}, server {'switches' if server_switches else 'takes the answer'}"
    server_log, err = serve_health(what, fallback_script(method, server_switches))
    log = dict((entry[0], entry[1]) for entry in server_log)
    check(len(fallback_line(method).findall(err)) == 1,
          f"{what}: want one fallback line on stderr, got: {err!r}")
    check(log.get("first answer", b"") is None,
          f"{what}: the first connection got an answer: {log.get('first answer')!r}")
    check(log.get("second method") == "mysql_native_password",
          f"{what}: second attempt named {log.get('second method')!r}")
    check(log.get("answer is the scramble") is True,
          f"{what}: the second answer is not the native scramble of its greeting's nonce")
    if server_switches:
        check(log.get("switch answer ok") is True,
              f"{what}: the answer to the switch is not the native scramble")
    check(PASSWORD not in err, f"{what}: the password reached standard error")


def start_fails(script):
    """Runs the service against script; returns its exit status, standard
    error and the server's log."""
    server = ScriptedServer(script)
    folder = tempfile.mkdtemp(prefix="auth-fails-")
    config = os.path.join(folder, "config.yaml")
    with open(config, "w") as f:
        f.write(config_text(server.port, f"127.0.0.1:{live_service.free_port()}"))
    proc = subprocess.run([BINARY, "-config", config], capture_output=True, timeout=30)
    server.close()
    shutil.rmtree(folder, ignore_errors=True)
    return proc.returncode, proc.stderr.decode(errors="replace"), server.log


def test_switch_to_refused_method_fails(method, request):
    status, err, log = start_fails(switch_to(request))
    want = (f"failed to connect database: Authentication plugin '{method}' couldn't be found "
            f"in restricted_auth plugin list.\n")
    check(status == 1, f"switch to {method}: start-up ended with {status}, want 1")
    check(err.endswith(want), f"switch to {method}: want {want!r} at the end of {err!r}")
    check(not ANY_FALLBACK_LINE.search(err), f"switch to {method}: a fallback line was written")
    check(log == [("method", "mysql_native_password", True), ("after switch", None)],
          f"switch to {method}: handshake seen: {log!r}")


def test_error_packet(name, script, want):
    status, err, _ = start_fails(script)
    check(status == 1, f"{name}: start-up ended with {status}, want 1")
    check(err.endswith("failed to connect database: " + want + "\n"),
          f"{name}: want {want!r} at the end of {err!r}")


def test_greeting_is_answered_natively(what, script):
    server_log, err = serve_health(what, script)
    answers = [entry for entry in server_log if entry[0] == "answer"]
    check(answers and all(a == ("answer", "mysql_native_password", True) for a in answers),
          f"{what}: want native scrambles only, server saw {server_log!r}")
    check(not ANY_FALLBACK_LINE.search(err), f"{what}: a fallback line was written: {err!r}")


def test_oversized_handshake_packet_is_refused():
    status, err, log = start_fails(oversized_greeting_script)
    check(status == 1, f"oversized packet: start-up ended with {status}, want 1")
    check(err.endswith("failed to connect database: invalid connection\n"),
          f"oversized packet: want invalid connection at the end of {err!r}")
    check(re.search(r"^\[mysql\] .* connection\.cpp:\d+: handshake packet of 16777219 bytes "
                    r"is larger than the 65536 bytes taken before the connection stands$",
                    err, re.M),
          f"oversized packet: no [mysql] line naming the size in {err!r}")
    check(log == [("closed by client", True)], f"oversized packet: server saw {log!r}")


HOST_REFUSED = "Host '127.0.0.1' is not allowed to connect to this MariaDB server"


def main():
    for method in ("auth_gssapi_client", "client_ed25519", "dialog", "mysql_clear_password"):
        for server_switches in (False, True):
            test_unusable_greeting_falls_back(method, server_switches)
    for method, request in (
            ("mysql_old_password", b"\xfe"),
            ("mysql_clear_password", b"\xfemysql_clear_password\x00"),
            ("client_ed25519", b"\xfeclient_ed25519\x00" + b"D" * 32),
            ("dialog", b"\xfedialog\x00\x04Password: "),
            ("auth_gssapi_client", b"\xfeauth_gssapi_client\x00principal\x00")):
        test_switch_to_refused_method_fails(method, request)
    for name, script, want in (
            ("1130 before the greeting, no SQLSTATE",
             refuse_before_greeting(1130, "", HOST_REFUSED), "Error 1130: " + HOST_REFUSED),
            ("1040 before the greeting, SQLSTATE 08004",
             refuse_before_greeting(1040, "08004", "Too many connections"),
             "Error 1040 (08004): Too many connections"),
            ("1045 after the answer, no SQLSTATE",
             refuse_answer(1045, "", "Access denied"), "Error 1045: Access denied"),
            ("1045 after the answer, SQLSTATE HY000 sent",
             refuse_answer(1045, "HY000", "Access denied"), "Error 1045 (HY000): Access denied"),
            ("1045 after the answer, SQLSTATE 28000",
             refuse_answer(1045, "28000", "Access denied"), "Error 1045 (28000): Access denied")):
        test_error_packet(name, script, want)
    for what, script in (
            ("empty method", native_only_script("", 1)),
            ("empty method, greeting in two pieces", native_only_script("", 2)),
            ("native greeting a byte at a time", native_only_script("mysql_native_password", 200))):
        test_greeting_is_answered_natively(what, script)
    test_oversized_handshake_packet_is_refused()


if __name__ == "__main__":
    live_service.run(main)
