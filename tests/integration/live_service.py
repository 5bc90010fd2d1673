"""Fixtures for the process-level tests written in Python: a schema of their
own on the throwaway MariaDB (scripts/test.sh exports TEST_DB_PORT,
TEST_DB_SOCKET), the service binary started on a free loopback port, and
plain HTTP requests. Everything started here is stopped by its pid."""

import http.client
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

failures = []


def check(ok, msg):
    """Records and prints a failure unless ok; returns ok."""
    if not ok:
        failures.append(msg)
        print("FAIL:", msg)
    return ok


def fail(msg):
    check(False, msg)


def run(main):
    """Runs main and exits: with SKIP when main returns it, 1 after any
    failure check() recorded, else 0 after the line main returns (or "ok")."""
    result = main()
    if result == SKIP:
        sys.exit(SKIP)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print(result or "ok")
    sys.exit(0)


def skip_without_database():
    if not os.environ.get("TEST_DB_PORT"):
        print("skipped: TEST_DB_PORT is not set (run through scripts/test.sh)")
        sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_process(proc, folder):
    """Ends a process this test started (terminate, then kill after 10 s) and
    removes its scratch folder, if it names one."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if folder:
        shutil.rmtree(folder, ignore_errors=True)


def wait_for_port(port, proc=None, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"process {proc.pid} ended with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port} after {seconds}s")


class ManagerSocket:
    """A service manager's notification socket of the test's own: bound at
    path ("@name" for one in the abstract namespace); env() names it in
    NOTIFY_SOCKET for a child, receive() gives the next message, or None
    once timeout seconds pass without one."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + path[1:] if path.startswith("@") else path)

    def env(self):
        return dict(os.environ, NOTIFY_SOCKET=self.path)

    def receive(self, timeout=20):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(4096)
        except socket.timeout:
            return None

    def close(self):
        self.sock.close()
        if not self.path.startswith("@") and os.path.exists(self.path):
            os.unlink(self.path)


def root_sql(sql):
    """Runs SQL as root through the server's socket."""
    subprocess.run(
        ["mariadb", "--no-defaults", "--protocol=socket",
         "--socket=" + os.environ["TEST_DB_SOCKET"], "-uroot", "-e", sql],
        check=True, timeout=30)


class Schema:
    """A schema with ps_endpoints and a read-only user, dropped on close."""

    def __init__(self, ids=()):
        suffix = f"{os.getpid()}_{secrets.token_hex(3)}"
        self.name = "py_" + suffix
        self.user = "pu_" + suffix
        self.password = secrets.token_hex(12)
        sql = [f"CREATE DATABASE `{self.name}` CHARACTER SET utf8mb4"]
        for host in ("127.0.0.1", "localhost"):
            sql.append(f"CREATE USER '{self.user}'@'{host}' IDENTIFIED BY '{self.password}'")
            sql.append(f"GRANT SELECT ON `{self.name}`.* TO '{self.user}'@'{host}'")
        sql.append(f"CREATE TABLE `{self.name}`.ps_endpoints (id VARCHAR(255) NOT NULL PRIMARY KEY)"
                   " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci")
        root_sql(";".join(sql))
        if ids:
            self.exec("INSERT INTO ps_endpoints (id) VALUES " +
                      ",".join("('" + i + "')" for i in ids))

    def exec(self, sql):
        root_sql(f"USE `{self.name}`; {sql}")

    def close(self):
        root_sql(f"DROP DATABASE IF EXISTS `{self.name}`; DROP USER IF EXISTS "
                 f"'{self.user}'@'127.0.0.1', '{self.user}'@'localhost'")

    def config_yaml(self, addr):
        return (f'server:\n  addr: "{addr}"\n'
                f'db:\n  host: "127.0.0.1"\n  port: "{os.environ["TEST_DB_PORT"]}"\n'
                f'  user: "{self.user}"\n  pass: "{self.password}"\n  name: "{self.name}"\n')


class Service:
    """The binary serving on a free loopback port; stdout and stderr go to
    files in its own folder."""

    def __init__(self, binary, config_text, extra_args=(), port=None):
        self.dir = tempfile.mkdtemp(prefix="endpoints-api-test-")
        self.final = None  # (stdout, stderr) once stopped
        self.port = port or free_port()
        config = os.path.join(self.dir, "config.yaml")
        with open(config, "w") as f:
            f.write(config_text.replace("@ADDR@", f"127.0.0.1:{self.port}"))
        self.stdout_path = os.path.join(self.dir, "stdout")
        self.stderr_path = os.path.join(self.dir, "stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([binary, "-config", config, *extra_args],
                                         stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            wait_for_port(self.port, self.proc)
        except RuntimeError:
            err = self.stderr()
            self.stop()
            raise RuntimeError(f"service did not start; stderr:\n{err}")

    def stdout(self):
        return self.final[0] if self.final else self._read(self.stdout_path)

    def stderr(self):
        return self.final[1] if self.final else self._read(self.stderr_path)

    @staticmethod
    def _read(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """Stops the process and removes its folder; stdout() and stderr()
        then give all it wrote."""
        if self.final is None:
            end_process(self.proc, None)
            self.final = (self.stdout(), self.stderr())
            shutil.rmtree(self.dir, ignore_errors=True)


def request(port, method, path, headers=None, host="127.0.0.1"):
    """One request on a fresh connection: (status, headers, body bytes)."""
    conn = http.client.HTTPConnection(host, port, timeout=10)
    try:
        conn.request(method, path, headers=headers or {})
        resp = conn.getresponse()
        body = resp.read()
        return resp.status, resp.headers, body
    finally:
        conn.close()
