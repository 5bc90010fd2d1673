#!/usr/bin/env python3
"""The admin listener's metrics page as a real Prometheus reads it: promtool
accepts the page after traffic of every kind, and a Prometheus server of
the test's own, scraping every second, sees the target up and the request
counter rise. Everything runs on loopback and is stopped by its pid.

    prometheus_test.py BINARY
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY = sys.argv[1]
check = live_service.check
DEADLINE = 60  # seconds for Prometheus to come up, scrape and show a change


def raw_request(port, data):
    """Sends bytes as they are and returns what comes back until close."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return got
            got += chunk


def traffic(port):
    """One request of each kind the page labels."""
    for path in ("/health", "/api/v1/endpoints", "/api/v1/endpoints/edge-01",
                 "/api/v1/endpoints/missing", "/not/a/route", "/health/"):
        live_service.request(port, "GET", path)
    live_service.request(port, "POST", "/health")
    raw_request(port, b"OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    raw_request(port, b"GET /health HTTP/1.1\r\n\r\n")  # no Host: 400
    raw_request(port, b"GET /health HTTP/2.0\r\nHost: x\r\n\r\n")  # 505


def promtool_accepts(admin_port):
    status, headers, body = live_service.request(admin_port, "GET", "/metrics")
    check(status == 200, f"/metrics: {status}")
    check(headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8",
          f"/metrics content type: {headers['Content-Type']}")
    for series in (b'route="protocol_error",method="other",status="505"',
                   b'route="*",method="OPTIONS",status="200"',
                   b'endpoints_api_db_statement_duration_seconds_bucket{query="lookup",le="+Inf"} 2'):
        check(series in body, f"/metrics lacks {series!r}")
    lint = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True,
                          timeout=30)
    out = (lint.stdout + lint.stderr).decode(errors="replace").strip()
    print(f"promtool check metrics: exit {lint.returncode}{': ' + out if out else ''}")
    check(lint.returncode == 0 and out == "", f"promtool check metrics: {out}")


class Prometheus:
    """A Prometheus server with a configuration and storage of its own,
    scraping the admin listener every second."""

    def __init__(self, target_port):
        self.dir = tempfile.mkdtemp(prefix="endpoints-api-prometheus-")
        self.port = live_service.free_port()
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: endpoints-api
    static_configs:
      - targets: ["127.0.0.1:{target_port}"]
""")
        self.log = open(os.path.join(self.dir, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(
            ["prometheus", f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(self.dir, 'data')}",
             f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        live_service.wait_for_port(self.port, self.proc, seconds=DEADLINE)

        # The HTTP API answers 503 until the server is ready.
        self.wait_for("the server ready",
                      lambda: live_service.request(self.port, "GET", "/-/ready")[0] == 200)

    def api(self, path, **query):
        target = f"/api/v1/{path}"
        if query:
            target += "?" + urllib.parse.urlencode(query)
        status, _, body = live_service.request(self.port, "GET", target)
        if status != 200:
            raise RuntimeError(f"Prometheus {target}: {status} {body!r}")
        return json.loads(body)["data"]

    def value(self, expr):
        """The instant value of a query with one result, else None."""
        result = self.api("query", query=expr)["result"]
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def wait_for(self, what, test):
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            got = test()
            if got:
                return got
            time.sleep(0.25)
        return check(False, f"Prometheus: {what} within {DEADLINE}s")

    def stop(self):
        live_service.end_process(self.proc, None)
        self.log.close()
        with open(os.path.join(self.dir, "prometheus.log"), errors="replace") as f:
            log = f.read().strip()
        shutil.rmtree(self.dir, ignore_errors=True)
        return log


def scraped_by_prometheus(admin_port, port):
    prom = Prometheus(admin_port)
    try:
        def target_up():
            targets = prom.api("targets")["activeTargets"]
            return len(targets) == 1 and targets[0]["health"] == "up" and targets[0]
        target = prom.wait_for("the target up", target_up)
        if not target:
            return
        print(f"prometheus: target {target['scrapeUrl']} {target['health']}")
        check(prom.value('up{job="endpoints-api"}') == 1, "up is not 1")

        requests = 'sum(endpoints_api_http_requests_total{route="/health",status="200"})'
        first = prom.wait_for("a first value of the request counter",
                              lambda: prom.value(requests))
        if not first:
            return
        for _ in range(5):
            live_service.request(port, "GET", "/health")
        later = prom.wait_for("the request counter up by 5",
                              lambda: (v := prom.value(requests)) is not None and
                              v >= first + 5 and v)
        print(f"prometheus: {requests} went from {first:g} to {later:g}")
        check(later == first + 5, f"the counter rose by {later - first:g}, not 5")
    finally:
        log = prom.stop()
        check("level=error" not in log, f"prometheus logged errors:\n{log}")


def main():
    live_service.skip_without_database()
    schema = live_service.Schema(ids=["edge-01"])
    service = None
    try:
        admin_port = live_service.free_port()
        config = schema.config_yaml("@ADDR@") + f'admin:\n  addr: "127.0.0.1:{admin_port}"\n'
        service = live_service.Service(BINARY, config)
        live_service.wait_for_port(admin_port, service.proc)
        traffic(service.port)
        promtool_accepts(admin_port)
        scraped_by_prometheus(admin_port, service.port)
    finally:
        if service:
            service.stop()
        schema.close()


live_service.run(main)
