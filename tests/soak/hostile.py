#!/usr/bin/env python3
"""Hostile clients against a running service on 127.0.0.1:PORT, each kind a
bounded number of times, all kinds at once in threads:

  slow readers        pipeline thousands of requests and read a byte at a time
  mid-request         send part of a head, then close
  mid-response        pipeline requests with large answers, then close unread
  half-closed         send a request, shut down the sending side, read the answer
  reset               send a request and reset the connection at once
  pipelined           100 mixed requests in one write, answers read in order
  malformed flood     requests that cannot be accepted, each with its exact answer

Usage: hostile.py PORT [SCALE]   (SCALE multiplies the counts; default 1)
Prints failures on standard error and one "key=value ..." line last:
tried (connections opened), failed (answers that were wrong or missing).
Exits 0 whatever it found; the caller judges the figures.
"""
import socket
import struct
import sys
import threading
import time

PORT = int(sys.argv[1])
SCALE = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
HOST = "Host: 127.0.0.1\r\n"

lock = threading.Lock()
tried = 0
failed = 0
shown = 0


def count(ok, what=""):
    global tried, failed, shown
    with lock:
        tried += 1
        if not ok:
            failed += 1
            if shown < 10:
                shown += 1
                print("hostile: " + what, file=sys.stderr)


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def get(path, extra=""):
    return ("GET " + path + " HTTP/1.1\r\n" + HOST + extra + "\r\n").encode()


def read_all(s, limit=1 << 22):
    data = b""
    try:
        while len(data) < limit:
            chunk = s.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data, False


def n(k):
    return max(1, int(k * SCALE))


def slow_readers():
    socks = []
    for _ in range(n(20)):
        try:
            s = connect()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(0.05)
            try:
                s.sendall(get("/api/v1/time") * 4000)
            except socket.timeout:
                pass  # the server stopped reading: its sending side is full
            socks.append(s)
        except OSError as e:
            count(False, "slow reader could not start: %s" % e)
    end = time.time() + 10
    while time.time() < end:
        for s in socks:
            try:
                s.recv(1)
            except OSError:
                pass
        time.sleep(0.1)
    for s in socks:
        try:
            s.recv(1)
            count(True)
        except socket.timeout:
            count(True)
        except OSError as e:
            count(False, "slow reader cut off: %s" % e)
        s.close()


def mid_request():
    pieces = [b"GET /health HTTP/1.1\r\nHo", b"GET /api/v1/endpoints/edge-01 HTTP/1.1\r\n",
              b"GE", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc",
              b"GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"]
    for i in range(n(400)):
        s = connect()
        s.sendall(pieces[i % len(pieces)])
        s.close()
        count(True)


def mid_response():
    big = get("/health/?" + "q" * 50000)  # the redirect repeats the query
    for i in range(n(100)):
        s = connect()
        s.sendall(big * 10 + get("/api/v1/endpoints") * 20)
        if i % 2:
            s.recv(100)  # part of the first answer, then leave
        s.close()
        count(True)


def half_closed():
    for i in range(n(200)):
        s = connect()
        path = "/api/v1/endpoints/edge-01" if i % 2 else "/health"
        s.sendall(get(path))
        s.shutdown(socket.SHUT_WR)
        data, closed = read_all(s)
        s.close()
        count(data.startswith(b"HTTP/1.1 200 OK\r\n") and closed,
              "half-closed %s: %r closed=%s" % (path, data[:80], closed))


def reset():
    for i in range(n(300)):
        s = connect()
        s.sendall(get("/api/v1/endpoints" if i % 2 else "/health"))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        count(True)


def pipelined():
    mix = [("/health", b"HTTP/1.1 200 "), ("/api/v1/endpoints/edge-02", b"HTTP/1.1 200 "),
           ("/nope", b"HTTP/1.1 404 "), ("/api/v1/endpoints", b"HTTP/1.1 200 "),
           ("/api/v1/endpoints/none", b"HTTP/1.1 404 ")]
    for _ in range(n(20)):
        s = connect()
        s.sendall(b"".join(get(mix[k % len(mix)][0]) for k in range(100)))
        buf = b""
        ok = True
        for k in range(100):
            while b"\r\n\r\n" not in buf:
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
            head, sep, rest = buf.partition(b"\r\n\r\n")
            if not sep or not head.startswith(mix[k % len(mix)][1]):
                ok = False
                count(False, "pipelined answer %d: %r" % (k, head[:60]))
                break
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            while len(rest) < length:
                rest += s.recv(65536)
            buf = rest[length:]
        s.close()
        if ok:
            count(True)


MALFORMED = [
    (b"GARBAGE\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
    (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", b"HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n"),
    (b"GET / HTTP/1.1\r\n\r\n", b"HTTP/1.1 400 Bad Request: missing required Host header\r\n"),
    (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", b"HTTP/1.1 400 Bad Request: too many Host headers\r\n"),
    (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", b"HTTP/1.1 400 Bad Request: malformed Host header\r\n"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", b"HTTP/1.1 400 Bad Request: invalid header name\r\n"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x01b\r\n\r\n", b"HTTP/1.1 400 Bad Request: invalid header value\r\n"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", b"HTTP/1.1 501 Not Implemented\r\n"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
    (b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
    (b"\x00\xff\x1b[31m\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
]


def malformed():
    for i in range(n(1500)):
        req, want = MALFORMED[i % len(MALFORMED)]
        s = connect()
        s.sendall(req)
        data, closed = read_all(s)
        s.close()
        count(data.startswith(want) and closed, "malformed %r: %r closed=%s" % (req[:40], data[:80], closed))


def main():
    kinds = [slow_readers, mid_request, mid_response, half_closed, reset, pipelined, malformed]
    threads = [threading.Thread(target=k) for k in kinds]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("tried=%d failed=%d" % (tried, failed))


if __name__ == "__main__":
    main()
