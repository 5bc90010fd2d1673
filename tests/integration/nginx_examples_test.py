#!/usr/bin/env python3
"""Runs the nginx examples of examples/nginx/ as docs/operations.md shows them, on
loopback ports of their own: the reverse proxy (TLS, time-outs, forwarded
addresses overwritten) and two instances behind one nginx.

    nginx_examples_test.py BINARY SOURCE_DIR
"""

import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import http.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY, SOURCE_DIR = sys.argv[1], sys.argv[2]
EXAMPLES = os.path.join(SOURCE_DIR, "examples", "nginx")
check = live_service.check


def substitute(text, pairs):
    for old, new in pairs:
        if old not in text:
            raise RuntimeError(f"example no longer holds {old!r}")
        text = text.replace(old, new)
    return text


class Nginx:
    """nginx in the foreground with the site configuration given, its files
    in a folder of its own; stopped by its pid."""

    def __init__(self, site, port):
        self.dir = tempfile.mkdtemp(prefix="endpoints-api-nginx-")
        self.port = port
        with open(os.path.join(self.dir, "site.conf"), "w") as f:
            f.write(site)
        d = self.dir
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.mkdir(os.path.join(d, sub))
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(f"""daemon off;
master_process off;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 128; }}
http {{
    access_log {d}/access.log;
    client_body_temp_path {d}/body;
    proxy_temp_path {d}/proxy;
    fastcgi_temp_path {d}/fastcgi;
    uwsgi_temp_path {d}/uwsgi;
    scgi_temp_path {d}/scgi;
    include {d}/site.conf;
}}
""")
        test = subprocess.run(["nginx", "-t", "-p", d, "-e", f"{d}/error.log", "-c", f"{d}/nginx.conf"],
                              capture_output=True, text=True, timeout=30)
        if test.returncode != 0:
            raise RuntimeError(f"nginx -t: {test.stderr}")
        self.proc = subprocess.Popen(["nginx", "-p", d, "-e", f"{d}/error.log", "-c", f"{d}/nginx.conf"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        live_service.wait_for_port(port, self.proc)

    def stop(self):
        live_service.end_process(self.proc, self.dir)


def access_lines(service, path):
    return [l for l in service.stdout().splitlines() if l.startswith("[API] ") and f'"{path}"' in l]


def client_column(line):
    # [API] date - time | status | latency | client | method "path"
    return line.split("|")[3].strip()


def operations_doc_holds(name):
    with open(os.path.join(EXAMPLES, name)) as f:
        example = f.read()
    with open(os.path.join(SOURCE_DIR, "docs", "operations.md")) as f:
        check(example in f.read(), f"docs/operations.md does not hold examples/nginx/{name} as it is")
    return example


def reverse_proxy(schema):
    example = operations_doc_holds("reverse-proxy.conf")
    service = live_service.Service(BINARY, schema.config_yaml("@ADDR@"))
    nginx = None
    d = tempfile.mkdtemp(prefix="endpoints-api-tls-")
    try:
        cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, timeout=60)
        port = live_service.free_port()
        site = substitute(example, [("127.0.0.1:9090", f"127.0.0.1:{service.port}"),
                                    ("listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;"),
                                    ("/etc/ssl/certs/endpoints-api.pem", cert),
                                    ("/etc/ssl/private/endpoints-api.key", key)])
        nginx = Nginx(site, port)
        tls = ssl.create_default_context(cafile=cert)
        tls.check_hostname = False

        def get(path, headers):
            conn = http.client.HTTPSConnection("127.0.0.1", port, context=tls, timeout=10)
            try:
                conn.request("GET", path, headers=headers)
                resp = conn.getresponse()
                return resp.status, resp.read()
            finally:
                conn.close()

        spoofed = {"X-Forwarded-For": "203.0.113.9", "X-Real-IP": "198.51.100.7"}
        status, body = get("/health?via=proxy", spoofed)
        check((status, body) == (200, b'{"status":"ok"}'), f"through TLS: {status} {body!r}")
        # Without the proxy the service believes the header; through it, not.
        status, _, _ = live_service.request(service.port, "GET", "/health?via=direct", spoofed)
        check(status == 200, f"direct: {status}")
        time.sleep(0.2)
        direct = access_lines(service, "/health?via=direct")
        proxied = access_lines(service, "/health?via=proxy")
        check(len(direct) == 1 and client_column(direct[0]) == "203.0.113.9",
              f"direct access line: {direct}")
        check(len(proxied) == 1 and client_column(proxied[0]) == "127.0.0.1",
              f"proxied access line (want client 127.0.0.1): {proxied}")

        status, body = get("/api/v1/endpoints", {})
        check(status == 200 and b'"edge-01"' in body, f"list through TLS: {status} {body!r}")

        # A client that never finishes its request is cut off by nginx.
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        with tls.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
            try:
                closed = s.recv(4096) == b""
            except socket.timeout:
                closed = False
            except (ConnectionResetError, ssl.SSLError):
                closed = True
        check(closed, "a half-sent request was not cut off by the proxy's header time-out")
    finally:
        if nginx:
            nginx.stop()
        service.stop()
        shutil.rmtree(d, ignore_errors=True)


def two_instances(schema):
    example = operations_doc_holds("two-instances.conf")
    a = live_service.Service(BINARY, schema.config_yaml("@ADDR@"))
    b = None
    nginx = None
    try:
        b = live_service.Service(BINARY, schema.config_yaml("@ADDR@"))
        port = live_service.free_port()
        site = substitute(example, [("127.0.0.1:9091", f"127.0.0.1:{a.port}"),
                                    ("127.0.0.1:9092", f"127.0.0.1:{b.port}"),
                                    ("listen 80;", f"listen 127.0.0.1:{port};")])
        nginx = Nginx(site, port)

        def round_of(n):
            got = [live_service.request(port, "GET", "/api/v1/endpoints/edge-02") for _ in range(n)]
            return [(s, body) for s, _, body in got]

        want = (200, b'{"code":0,"data":{"id":"edge-02"},"msg":"success"}')
        answers = round_of(6)
        check(all(x == want for x in answers), f"through nginx: {answers}")
        time.sleep(0.2)
        na, nb = len(access_lines(a, "/api/v1/endpoints/edge-02")), len(access_lines(b, "/api/v1/endpoints/edge-02"))
        check(na > 0 and nb > 0 and na + nb == 6, f"requests per instance: {na} and {nb}, want both used, 6 in all")

        a.stop()
        answers = round_of(4)
        check(all(x == want for x in answers), f"with one instance stopped: {answers}")
        time.sleep(0.2)
        nb2 = len(access_lines(b, "/api/v1/endpoints/edge-02"))
        check(nb2 == nb + 4, f"the remaining instance answered {nb2 - nb} of 4")
    finally:
        if nginx:
            nginx.stop()
        a.stop()
        if b:
            b.stop()


def main():
    live_service.skip_without_database()
    schema = live_service.Schema(ids=["edge-01", "edge-02"])
    try:
        reverse_proxy(schema)
        two_instances(schema)
    finally:
        schema.close()


if __name__ == "__main__":
    live_service.run(main)
