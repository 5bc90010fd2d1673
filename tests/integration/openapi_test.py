#!/usr/bin/env python3
"""Checks docs/openapi.yaml against the running service: every answer of
every route and outcome must be described there (status, content type,
headers, body schema), and every answer described there must be met live,
so the document cannot drift from the service.

    openapi_test.py BINARY SOURCE_DIR
"""

import json
import os
import sys

import jsonschema
import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

BINARY, SOURCE_DIR = sys.argv[1], sys.argv[2]
fail = live_service.fail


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
            for e in validator(self.deref(described["schema"])).iter_errors(value):
                fail(f"{where}: header {name}: {value!r}: {e.message}")
        content = resp.get("content")
        if not content:
            if body:
                fail(f"{where}: body {body!r} where the document has none")
            return (path, method, str(status), None)
        media = headers.get("Content-Type")
        if media not in content:
            fail(f"{where}: Content-Type {media!r}, document has {list(content)}")
            return None
        if method == "head":
            if body:
                fail(f"{where}: HEAD answer carries a body {body!r}")
            return (path, method, str(status), media)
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


def check_member_order(pairs):
    names = [k for k, _ in pairs]
    if names != sorted(names):
        fail(f"object members out of order: {names}")
    return dict(pairs)


def main():
    live_service.skip_without_database()
    doc = Document(load_document())
    schema = live_service.Schema(ids=["edge-01", "edge-02"])
    service = None
    covered = set()
    try:
        service = live_service.Service(BINARY, schema.config_yaml("@ADDR@"))

        def hit(template, method, target, want, headers=None):
            status, hdrs, body = live_service.request(service.port, method.upper(), target, headers)
            if status != want:
                fail(f"{method.upper()} {target}: status {status}, want {want} (body {body[:200]!r})")
            key = doc.check(template, method, status, hdrs, body)
            if key:
                covered.add(key)
            return body

        hit("/health", "get", "/health", 200)
        hit("/api/v1/time", "get", "/api/v1/time", 200)
        hit("/api/v1/endpoints", "get", "/api/v1/endpoints", 200)
        hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/edge-02", 200)
        hit("/api/v1/endpoints/{id}", "get", "/api/v1/endpoints/no-such-id", 404)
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
    return f"ok: {len(covered)} documented answers seen live and valid"


if __name__ == "__main__":
    live_service.run(main)
