#!/usr/bin/env python3
"""A fault-injecting HTTP proxy for WebDAV tests (standard library only).

Usage: fault_proxy.py <listen-port> <upstream-host> <upstream-port> <rules.json> <requests.log> [<traffic.log>]

Rules are re-read on every request; see tests/support/webdav_servers.h for their form. Every request is logged
as "METHOD path" to requests.log, and as "METHOD path <bytes received> <bytes sent>" (request and answer, headers
included) to traffic.log once it is answered.
"""
import http.client
import http.server
import json
import os
import sys
import threading
import time

PORT, UP_HOST, UP_PORT, RULES, LOG = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
TRAFFIC = sys.argv[6] if len(sys.argv) > 6 else os.devnull
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade", "proxy-connection"}
lock = threading.Lock()
used = {}  # rule text -> times applied


def take_rule(method, path):
    try:
        with open(RULES, encoding="utf-8") as handle:
            rules = json.load(handle)
    except (OSError, ValueError):
        rules = []
    with lock:
        for rule in rules:
            if rule.get("method", method) != method or rule.get("path", "") not in path:
                continue
            key = json.dumps(rule, sort_keys=True)
            if used.get(key, 0) >= rule.get("times", 1):
                continue
            used[key] = used.get(key, 0) + 1
            return rule
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def answer(self, status, body=b"", headers=(), length=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.sent += len(body)

    def send_header(self, keyword, value):
        self.sent += len(keyword) + len(str(value)) + 4
        super().send_header(keyword, value)

    def send_response(self, code, message=None):
        self.sent += 17 + 2  # the status line and the end of the header block
        super().send_response(code, message)

    def stall(self, rule):
        """Answers 200 with a length, sends part of the body, then nothing for "delay" seconds."""
        self.answer(200, b"x" * rule.get("bytes", 0), length=rule.get("length", 1000))
        self.wfile.flush()
        time.sleep(rule.get("delay", 60))
        self.close_connection = True

    def forward(self, body):
        upstream = http.client.HTTPConnection(UP_HOST, UP_PORT, timeout=60)
        headers = {}
        for name, value in self.headers.items():
            if name.lower() in HOP_HEADERS or name.lower() in ("host", "content-length"):
                continue
            if name.lower() == "destination":
                # The upstream checks that a MOVE stays on its own host and port.
                value = value.replace("127.0.0.1:%d" % PORT, "%s:%d" % (UP_HOST, UP_PORT))
            headers[name] = value
        headers["Host"] = "%s:%d" % (UP_HOST, UP_PORT)
        if body or "Content-Length" in self.headers:
            headers["Content-Length"] = str(len(body))
        upstream.request(self.command, self.path, body=body, headers=headers)
        response = upstream.getresponse()
        data = response.read()
        kept = [(n, v) for n, v in response.getheaders() if n.lower() not in HOP_HEADERS | {"content-length"}]
        upstream.close()
        return response.status, data, kept

    def handle_any(self):
        self.sent = 0
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        received = len(self.raw_requestline) + len(str(self.headers)) + len(body)
        with lock:
            with open(LOG, "a", encoding="utf-8") as handle:
                handle.write("%s %s\n" % (self.command, self.path))
        try:
            self.serve(body)
        finally:
            with lock:
                with open(TRAFFIC, "a", encoding="utf-8") as handle:
                    handle.write("%s %s %d %d\n" % (self.command, self.path, received, self.sent))

    def serve(self, body):
        rule = take_rule(self.command, self.path)
        action = rule.get("action", "forward") if rule else "forward"
        if action == "drop":
            self.close_connection = True
            return
        if action == "stall":
            try:
                self.stall(rule)
            except OSError:
                pass  # the client gave up
            return
        if action == "empty_body":
            # A server that acknowledges a write whose bytes never reached its disk (full, or read-only).
            body = b""
        if action == "status":
            time.sleep(rule.get("delay", 0))  # a slow refusal: the client may give up meanwhile
            try:
                self.answer(rule["status"], rule.get("body", "").encode())
            except OSError:
                pass  # the client is gone
            return
        if action == "delay":
            time.sleep(rule.get("delay", 1))
        status, data, headers = self.forward(body)
        if action == "forward_then_status":
            self.answer(rule["status"], rule.get("body", "").encode())
            return
        self.answer(status, data, headers)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
server.serve_forever()
