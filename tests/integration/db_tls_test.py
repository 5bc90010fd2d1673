"""TLS to the database, through the built binary, against a MariaDB of the
test's own that refuses plain text (require_secure_transport=ON), with a CA,
server and client certificates made here with openssl:

- every mode serves, and the rows cross the wire encrypted (a relay in
  between records the bytes);
- a server without TLS (which hears nothing), a certificate from another CA, a name or address
  the certificate does not give, an unreadable file and a key that is not
  the certificate's each end start-up with a line naming the cause;
- users created REQUIRE SSL and REQUIRE X509 (the latter with the client
  certificate only);
- a later connection that meets a certificate it cannot trust fails its
  statement with that cause, and an idle connection the server closed is
  replaced;
- a statement past db.statement_timeout over TLS fails with that error.

Usage: db_tls_test.py BINARY (run through scripts/test.sh, which sets
TEST_DB_PORT; the test starts its own MariaDB)."""

import os
import shutil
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
IDS = ("edge-tls-01", "edge-tls-02")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """A CA, a server certificate for the name localhost only, a client
    certificate, and a second CA that signed none of them."""
    p = lambda name: os.path.join(folder, name)  # noqa: E731
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                f"/CN=Test {ca}", "-keyout", p(ca + ".key"), "-out", p(ca + ".pem"))
    for who, ext in (("server", "subjectAltName=DNS:localhost\n"), ("client", "")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={who}",
                "-keyout", p(who + ".key"), "-out", p(who + ".csr"))
        with open(p(who + ".ext"), "w") as f:
            f.write(ext or "basicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", p(who + ".csr"), "-CA", p("ca.pem"), "-CAkey",
                p("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", p(who + ".ext"),
                "-out", p(who + ".pem"))
    # The same server key under the other CA, for a certificate swapped in later.
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("other-ca.pem"), "-CAkey",
            p("other-ca.key"), "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"),
            "-out", p("server-other.pem"))
    for name in os.listdir(folder):
        os.chmod(p(name), 0o644)  # the server may run as another user


class Capture:
    """A TCP relay on loopback that keeps every byte it passes."""

    def __init__(self, port):
        self.target = port
        self.bytes = bytearray()
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.stopped = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self.pipe, args=(a, b), daemon=True).start()

    def pipe(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.bytes += data
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.stopped = True
        self.listener.close()


def root_sql(sock, sql):
    subprocess.run(["mariadb", "--no-defaults", "--protocol=socket", "--socket=" + sock,
                    "-uroot", "-e", sql], check=True, timeout=30)


def config(port, user, password, extra, host="127.0.0.1"):
    return (f'server:\n  addr: "@ADDR@"\n'
            f'db:\n  host: "{host}"\n  port: "{port}"\n  user: "{user}"\n'
            f'  pass: "{password}"\n  name: "endpoints"\n{extra}')


def start_up(text):
    """Runs the service on text; (True, service) when it serves, else
    (False, everything it wrote)."""
    try:
        return True, ls.Service(BINARY, text)
    except RuntimeError as e:
        return False, str(e)


def tls_cases(db_port, certs, users):
    ca, other = os.path.join(certs, "ca.pem"), os.path.join(certs, "other-ca.pem")
    cert, key = os.path.join(certs, "client.pem"), os.path.join(certs, "client.key")
    server_key = os.path.join(certs, "server.key")
    ssl_user, x509_user = users["ssl"], users["x509"]
    cases = [
        # (name, port, user, extra settings, host, what the start-up says: None serves)
        ("plain text refused by the server", db_port, ssl_user, "", "127.0.0.1", "Error 1045"),
        ("required", db_port, ssl_user, "  tls: required\n", "127.0.0.1", None),
        ("verify-ca", db_port, ssl_user, f"  tls: verify-ca\n  tls_ca: {ca}\n", "127.0.0.1",
         None),
        ("verify-identity by name", db_port, ssl_user,
         f"  tls: verify-identity\n  tls_ca: {ca}\n", "localhost", None, "by name"),
        ("verify-ca, another CA", db_port, ssl_user, f"  tls: verify-ca\n  tls_ca: {other}\n",
         "127.0.0.1", f"TLS with 127.0.0.1:{db_port} failed: certificate verify failed: "),
        ("verify-identity, an address the certificate does not give", db_port, ssl_user,
         f"  tls: verify-identity\n  tls_ca: {ca}\n", "127.0.0.1",
         "certificate verify failed: IP address mismatch"),
        ("an unreadable CA file", db_port, ssl_user,
         "  tls: verify-ca\n  tls_ca: /nonexistent/ca.pem\n", "127.0.0.1",
         'cannot read db.tls_ca "/nonexistent/ca.pem": no such file or directory'),
        ("a key that is not the certificate's", db_port, ssl_user,
         f"  tls: required\n  tls_cert: {cert}\n  tls_key: {server_key}\n", "127.0.0.1",
         f'cannot use db.tls_key "{server_key}"'),
        ("REQUIRE X509 without a client certificate", db_port, x509_user, "  tls: required\n",
         "127.0.0.1", "Error 1045"),
        ("REQUIRE X509 with the client certificate", db_port, x509_user,
         f"  tls: verify-ca\n  tls_ca: {ca}\n  tls_cert: {cert}\n  tls_key: {key}\n",
         "127.0.0.1", None),
    ]
    # A minimal system may have no /etc/hosts: localhost then names nothing,
    # and the one case that connects by name cannot run there.
    try:
        socket.getaddrinfo("localhost", db_port)
        by_name = True
    except OSError:
        by_name = False
        print("note: localhost does not resolve here; verify-identity by name not run")
    for name, port, (user, password), extra, host, says, *needs in cases:
        if needs and not by_name:
            continue
        served, svc = start_up(config(port, user, password, extra, host))
        if says is None:
            if not ls.check(served, f"{name}: did not start: {svc}"):
                continue
            try:
                status, _, body = ls.request(svc.port, "GET", "/api/v1/endpoints/" + IDS[1])
                ls.check(status == 200 and IDS[1].encode() in body, f"{name}: {status} {body!r}")
            finally:
                svc.stop()
        else:
            if served:
                svc.stop()
            ls.check(not served and says in svc,
                     f"{name}: wanted a start-up failure with '{says}', got: "
                     f"{'it served' if served else svc}")


def server_without_tls(db_port, users):
    """A server whose greeting offers no TLS (the real one's, its TLS bit
    cleared): start-up fails naming the cause, and nothing at all, the login
    least of all, goes to that server."""
    with socket.create_connection(("127.0.0.1", db_port)) as s:
        greeting = b""
        while len(greeting) < 4 or len(greeting) < 4 + int.from_bytes(greeting[:3], "little"):
            greeting += s.recv(4096)
    payload = bytearray(greeting[4:])
    caps_at = payload.index(0, 1) + 1 + 4 + 8 + 1  # after the version, thread id, nonce, filler
    payload[caps_at + 1] &= ~0x08  # CLIENT_SSL
    fake = greeting[:4] + bytes(payload)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    heard = []

    def serve():
        listener.settimeout(10)
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            conn.sendall(fake)
            conn.settimeout(5)
            got = b""
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        break
                    got += data
            except OSError:
                pass
            heard.append(got)

    server = threading.Thread(target=serve)
    server.start()
    user, password = users["ssl"]
    served, svc = start_up(config(port, user, password, "  tls: required\n"))
    if served:
        svc.stop()
    server.join()
    listener.close()
    ls.check(not served and f"the server at 127.0.0.1:{port} does not offer TLS, which db.tls "
             "requires" in svc, f"a server without TLS: {'it served' if served else svc}")
    ls.check(heard == [b""], f"the service sent a server without TLS {heard!r}")


def encrypted_on_the_wire(db_port, users):
    capture = Capture(db_port)
    user, password = users["ssl"]
    try:
        svc = ls.Service(BINARY, config(capture.port, user, password, "  tls: required\n"))
        try:
            status, _, body = ls.request(svc.port, "GET", "/api/v1/endpoints")
            ls.check(status == 200 and all(i.encode() in body for i in IDS),
                     f"list through the capture: {status} {body!r}")
        finally:
            svc.stop()
    finally:
        capture.close()
    with capture.lock:
        seen = bytes(capture.bytes)
    ls.check(len(seen) > 1000, f"the capture saw only {len(seen)} bytes")
    for text in (*IDS, "ps_endpoints", user):
        ls.check(text.encode() not in seen, f"'{text}' crossed the wire in plain text")


def later_connections(db_sock, db_port, certs, users):
    """With no idle connection kept, every request opens one: once the server
    presents a certificate from another CA, statements fail with the cause;
    an idle connection the server closes is found and replaced."""
    ca = os.path.join(certs, "ca.pem")
    user, password = users["ssl"]
    svc = ls.Service(BINARY, config(db_port, user, password,
                                    f"  tls: verify-ca\n  tls_ca: {ca}\n  max_idle: 1\n"))
    try:
        root_sql(db_sock, f"KILL USER '{user}'")
        time.sleep(0.3)
        status, _, body = ls.request(svc.port, "GET", "/api/v1/endpoints/" + IDS[0])
        ls.check(status == 200, f"after the idle connection was killed: {status} {body!r}")
        ls.check("closing bad idle connection: " in svc.stderr(),
                 f"the killed idle connection was not noticed:\n{svc.stderr()}")
        server_pem = os.path.join(certs, "server.pem")
        shutil.copy(server_pem, server_pem + ".good")
        shutil.copy(os.path.join(certs, "server-other.pem"), server_pem)
        root_sql(db_sock, f"FLUSH SSL; KILL USER '{user}'")
        time.sleep(0.3)
        status, _, body = ls.request(svc.port, "GET", "/api/v1/endpoints/" + IDS[0])
        ls.check(status != 200 and b"certificate verify failed" in body,
                 f"a new connection to an untrusted certificate: {status} {body!r}")
        shutil.copy(server_pem + ".good", server_pem)
        root_sql(db_sock, "FLUSH SSL")
        status, _, body = ls.request(svc.port, "GET", "/api/v1/endpoints/" + IDS[0])
        ls.check(status == 200, f"once the certificate is trusted again: {status} {body!r}")
    finally:
        svc.stop()
    ls.check("certificate verify failed" in svc.stdout(),
             "the query log has no entry for the refused certificate")


def slow_statement_over_tls(db_sock, db_port, users):
    """A statement past db.statement_timeout over TLS fails with that
    error and loses its connection; the next one opens another."""
    user, password = users["ssl"]
    root_sql(db_sock, "CREATE DATABASE slow; CREATE VIEW slow.ps_endpoints AS "
             "SELECT 'slow' AS id FROM (SELECT SLEEP(3) AS s) AS t; "
             f"GRANT SELECT ON slow.* TO '{user}'@'127.0.0.1', '{user}'@'localhost'")
    text = config(db_port, user, password, "  tls: required\n  statement_timeout: 0.3\n")
    svc = ls.Service(BINARY, text.replace('name: "endpoints"', 'name: "slow"'))
    try:
        for attempt in range(2):
            began = time.monotonic()
            status, _, body = ls.request(svc.port, "GET", "/api/v1/endpoints")
            took = time.monotonic() - began
            ls.check(status != 200 and b"statement timed out after 300ms (db.statement_timeout)"
                     in body, f"slow list over TLS, attempt {attempt}: {status} {body!r}")
            ls.check(took < 1.5, f"slow list over TLS answered after {took:.2f}s")
    finally:
        svc.stop()


def main():
    ls.skip_without_database()
    folder = tempfile.mkdtemp(prefix="endpoints-api-tls-")
    certs = os.path.join(folder, "certs")
    os.mkdir(certs)
    db_dir = os.path.join(folder, "db")
    try:
        make_certificates(certs)
        c = lambda name: os.path.join(certs, name)  # noqa: E731
        port = subprocess.run(
            ["bash", MARIADB, "start", db_dir, "", "--ssl-ca=" + c("ca.pem"),
             "--ssl-cert=" + c("server.pem"), "--ssl-key=" + c("server.key"),
             "--require-secure-transport=ON", "--thread-handling=one-thread-per-connection"],
            check=True, text=True, capture_output=True, timeout=120).stdout.strip()
        sock = os.path.join(db_dir, "mysqld.sock")
        users = {"ssl": ("tls_ssl", "ssl-pass-1"), "x509": ("tls_x509", "x509-pass-1")}
        sql = ["CREATE DATABASE endpoints",
               "CREATE TABLE endpoints.ps_endpoints (id VARCHAR(255) NOT NULL PRIMARY KEY)",
               "INSERT INTO endpoints.ps_endpoints VALUES " + ",".join(f"('{i}')" for i in IDS)]
        for kind, (user, password) in users.items():
            for host in ("127.0.0.1", "localhost"):
                sql.append(f"CREATE USER '{user}'@'{host}' IDENTIFIED BY '{password}' "
                           f"REQUIRE {kind.upper()}")
                sql.append(f"GRANT SELECT ON endpoints.* TO '{user}'@'{host}'")
        root_sql(sock, ";".join(sql))
        tls_cases(port, certs, users)
        server_without_tls(port, users)
        encrypted_on_the_wire(port, users)
        later_connections(sock, port, certs, users)
        slow_statement_over_tls(sock, port, users)
    finally:
        subprocess.run(["bash", MARIADB, "stop", db_dir], timeout=60)
        shutil.rmtree(folder, ignore_errors=True)


ls.run(main)
