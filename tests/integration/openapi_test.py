#!/usr/bin/env python3
"""Checks docs/openapi.yaml against the running service: every answer of
every route and outcome must be described there (status, content type,
headers, body schema), and every answer described there must be met live,
so the document cannot drift from the service. Prism's router and
response validator check the same answers again, an outside reading of
the same document (openapi_tools/check_answers.js says why not its
proxy), and Redocly CLI lints the document with its recommended rules
(redocly.yaml turns a few off, each with its reason). Both tools are the
versions pinned in tests/integration/openapi_tools/, installed with npm ci
into TOOLS_DIR (again only when the lock file changes).

    openapi_test.py BINARY SOURCE_DIR TOOLS_DIR
"""

import http.client
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys

import jsonschema
import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY, SOURCE_DIR, TOOLS_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
DOCUMENT = os.path.join(SOURCE_DIR, "docs", "openapi.yaml")
fail = live_service.fail
check = live_service.check


def install_tools():
    """The pinned tools in TOOLS_DIR: npm ci from the committed lock file,
    skipped when TOOLS_DIR already holds what that lock file installs."""
    pinned = os.path.join(SOURCE_DIR, "tests", "integration", "openapi_tools")
    with open(os.path.join(pinned, "package-lock.json")) as f:
        lock = f.read()
    stamp = os.path.join(TOOLS_DIR, "installed-from.json")
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == lock:
                return
    shutil.rmtree(TOOLS_DIR, ignore_errors=True)
    os.makedirs(TOOLS_DIR)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(pinned, name), TOOLS_DIR)
    # No install scripts: the tools need none, and one of their
    # dependencies' would report the install over the network.
    subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"],
                   cwd=TOOLS_DIR, check=True, timeout=900)
    with open(stamp, "w") as f:
        f.write(lock)


def tool(package, script):
    return os.path.join(TOOLS_DIR, "node_modules", package, script)


TOOL_ENV = dict(os.environ, REDOCLY_TELEMETRY="off", REDOCLY_SUPPRESS_UPDATE_NOTICE="true")


def lint():
    """Redocly's recommended rules, as redocly.yaml configures them: no error
    and no warning. The configuration must extend the recommended set, and
    every rule it changes must say why in a comment just above it."""
    config_path = os.path.join(SOURCE_DIR, "redocly.yaml")
    with open(config_path) as f:
        text = f.read()
    config = yaml.safe_load(text)
    lines = text.split("\n")
    check(config.get("extends") == ["recommended"],
          f"redocly.yaml extends {config.get('extends')!r}, not the recommended rules")
    for i, line in enumerate(lines):
        m = re.match(r"^  ([a-z0-9/-]+):", line)
        if m and not lines[i - 1].lstrip().startswith("#"):
            fail(f"redocly.yaml: rule {m.group(1)} is changed with no reason in a comment above it")
    run = subprocess.run(["node", tool("@redocly/cli", "bin/cli.js"), "lint", "--config", config_path,
                          "--format=json", DOCUMENT],
                         capture_output=True, text=True, timeout=300, env=TOOL_ENV)
    try:
        report = json.loads(run.stdout[run.stdout.index("{"):])
    except ValueError:
        fail(f"redocly lint printed no report (status {run.returncode}):\n{run.stdout}{run.stderr}")
        return
    totals = report.get("totals", {})
    problems = [f"{p['severity']} {p['ruleId']}: {p['message']} at {p['location'][0]['pointer']}"
                for p in report.get("problems", [])]
    if run.returncode != 0 or totals.get("errors") or totals.get("warnings") or problems:
        fail(f"redocly lint: status {run.returncode}, {totals}:\n  " + "\n  ".join(problems))


def prism_check(answers):
    """Each live answer through Prism's router and response validator: it
    must route to the operation the test meant, with no diagnostic."""
    pinned = os.path.join(SOURCE_DIR, "tests", "integration", "openapi_tools")
    lines = "".join(json.dumps(a) + "\n" for _, a in answers)
    run = subprocess.run(["node", os.path.join(pinned, "check_answers.js"), DOCUMENT], input=lines,
                         capture_output=True, text=True, timeout=300,
                         env=dict(TOOL_ENV, NODE_PATH=os.path.join(TOOLS_DIR, "node_modules")))
    results = run.stdout.splitlines()
    if run.returncode != 0 or len(results) != len(answers):
        fail(f"check_answers.js: status {run.returncode}, {len(results)} results for "
             f"{len(answers)} answers:\n{run.stderr}")
        return
    for (operation, answer), line in zip(answers, results):
        result = json.loads(line)
        where = f"Prism: {answer['method'].upper()} {answer['path']} -> {answer['status']}"
        if result["operation"] != operation:
            fail(f"{where}: routed to {result['operation']}, want {operation}")
        for problem in result["problems"]:
            fail(f"{where}: {problem}")
    return len(results)


def load_document():
    with open(os.path.join(SOURCE_DIR, "docs", "openapi.yaml")) as f:
        doc = yaml.safe_load(f)
    if doc.get("openapi") != "3.1.0":
        fail(f"openapi version is {doc.get('openapi')!r}, want 3.1.0")
    for name, schema in doc["components"]["schemas"].items():
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as e:
            fail(f"schema {name} is not valid JSON Schema 2020-12: {e.message}")
    return doc


class Document:
    def __init__(self, doc):
        self.doc = doc
        self.resolver = jsonschema.RefResolver.from_schema(doc)

    def deref(self, node):
        while isinstance(node, dict) and "$ref" in node:
            _, node = self.resolver.resolve(node["$ref"])
        return node

    def responses(self):
        """Every (path, method, status, media type or None) the document names."""
        out = set()
        for path, item in self.doc["paths"].items():
            item = self.deref(item)
            for method, op in item.items():
                if method in ("parameters", "summary", "description"):
                    continue
                for status, resp in op["responses"].items():
                    resp = self.deref(resp)
                    for media in resp.get("content") or {None: None}:
                        out.add((path, method, status, media))
        return out

    def check(self, path, method, status, headers, body):
        """Validates one live answer; returns the key it covered or None."""
        where = f"{method.upper()} {path} -> {status}"
        item = self.doc["paths"].get(path)
        op = self.deref(item).get(method) if item else None
        if op is None:
            fail(f"{where}: the document has no such operation")
            return None
        resp = op["responses"].get(str(status))
        if resp is None:
            fail(f"{where}: status not documented (body {body[:200]!r})")
            return None
        resp = self.deref(resp)
        validator = lambda schema: jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        for name, described in (resp.get("headers") or {}).items():
            value = headers.get(name)
            if value is None:
                if described.get("required"):
                    fail(f"{where}: header {name} missing")
                continue
            schema = self.deref(described["schema"])
            if schema.get("type") == "integer" and value.isdigit():
                value = int(value)
            for e in validator(schema).iter_errors(value):
                fail(f"{where}: header {name}: {value!r}: {e.message}")
        content = resp.get("content")
        if method == "head" and content:
            fail(f"{where}: the document gives a HEAD answer a body: {list(content)}")
            return None
        if not content:
            if body:
                fail(f"{where}: body {body!r} where the document has none")
            return (path, method, str(status), None)
        media = headers.get("Content-Type")
        if media not in content:
            fail(f"{where}: Content-Type {media!r}, document has {list(content)}")
            return None
        if media.startswith("application/json"):
            try:
                value = json.loads(body.decode("utf-8"), object_pairs_hook=check_member_order)
            except ValueError as e:
                fail(f"{where}: body is not JSON ({e}): {body!r}")
                return None
            compact = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
            if compact != body:
                fail(f"{where}: body is not compact JSON: {body!r}")
        else:
            value = body.decode("utf-8")
        for e in validator(self.deref(content[media]["schema"])).iter_errors(value):
            fail(f"{where}: body {body!r}: {e.message}")
        return (path, method, str(status), media)


def raw_head(port, target):
    """A HEAD request on a socket of its own, read to the end: (status,
    headers, the bytes after the header block). http.client would drop
    those bytes, since a HEAD answer has no body."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"HEAD {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    status_line, _, fields = head.partition(b"\r\n")
    headers = http.client.parse_headers(io.BytesIO(fields + b"\r\n\r\n"))
    return int(status_line.split()[1]), headers, rest


def check_member_order(pairs):
    names = [k for k, _ in pairs]
    if names != sorted(names):
        fail(f"object members out of order: {names}")
    return dict(pairs)


def main():
    install_tools()
    lint()
    if not os.environ.get("TEST_DB_PORT") and live_service.failures:
        return None
    live_service.skip_without_database()
    doc = Document(load_document())
    schema = live_service.Schema(ids=["edge-01", "edge-02"])
    service = None
    covered = set()
    answers = []  # (operationId, answer) for Prism
    try:
        service = live_service.Service(BINARY, schema.config_yaml("@ADDR@"))

        def hit(template, method, target, want, headers=None):
            if method == "head":
                status, hdrs, body = raw_head(service.port, target)
            else:
                status, hdrs, body = live_service.request(service.port, method.upper(), target, headers)
            if status != want:
                fail(f"{method.upper()} {target}: status {status}, want {want} (body {body[:200]!r})")
            key = doc.check(template, method, status, hdrs, body)
            if key:
                covered.add(key)
            operation = doc.deref(doc.doc["paths"].get(template, {})).get(method, {}).get("operationId")
            answers.append((operation, {"method": method, "path": target.partition("?")[0], "status": status,
                                        "headers": dict(hdrs.items()),
                                        "body": body.decode("utf-8", errors="replace")}))
            return body

        lookup = doc.doc["paths"]["/api/v1/endpoints/{id}"]
        example_id = lookup["parameters"][0]["example"]
        hit("/health", "get", "/health", 200)
        hit("/api/v1/time", "get", "/api/v1/time", 200)
        hit("/api/v1/endpoints", "get", "/api/v1/endpoints", 200)
        hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/edge-02", 200)
        body = hit("/api/v1/endpoints/{id}", "get", f"/api/v1/endpoints/{example_id}", 200)
        check(json.loads(body).get("data") == {"id": example_id},
              f"the id parameter's example {example_id!r} finds no row: {body!r}")
        hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/no-such-id", 404)
        # An encoded "/" in the id: the router's own answers.
        hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/edge-01%2Fx", 404)
        body = hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/edge-01%2F", 301)
        check(b'href="/api/v1/endpoints/edge-01"' in body, f"redirect of edge-01%2F: {body!r}")
        for template, target in [("/health/", "/health/"), ("/api/v1/time/", "/api/v1/time/?a=1&b=2"),
                                 ("/api/v1/endpoints/", "/api/v1/endpoints/"),
                                 ("/api/v1/endpoints/{id}/", "/api/v1/endpoints/edge-01/")]:
            hit(template, "get", target, 301)
        prefixed = hit("/api/v1/endpoints/", "get", "/api/v1/endpoints/", 301, {"X-Forwarded-Prefix": "/svc"})
        if b'href="/svc/api/v1/endpoints"' not in prefixed:
            fail(f"redirect behind X-Forwarded-Prefix /svc: {prefixed!r}")
        hit("/", "get", "/", 404)
        for template, target in [("/health", "/health"), ("/api/v1/time", "/api/v1/time"),
                                 ("/api/v1/endpoints", "/api/v1/endpoints"),
                                 ("/api/v1/endpoints/{id}", "/api/v1/endpoints/edge-01")]:
            for method in ("head", "post", "put", "delete", "options", "patch"):
                hit(template, method, target, 404)

        schema.exec("DELETE FROM ps_endpoints")
        body = hit("/api/v1/endpoints", "get", "/api/v1/endpoints", 200)
        if body != b'{"code":0,"data":[],"msg":"success"}':
            fail(f"empty table: body {body!r}")

        schema.exec("DROP TABLE ps_endpoints")
        hit("/api/v1/endpoints", "get", "/api/v1/endpoints", 500)
        hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/edge-01", 500)
    finally:
        if service:
            service.stop()
        schema.close()

    for key in sorted(doc.responses() - covered, key=str):
        fail(f"documented but never seen live: {key}")
    checked = prism_check(answers)
    return f"ok: {len(covered)} documented answers seen live and valid; Prism checked {checked} answers"


if __name__ == "__main__":
    live_service.run(main)
