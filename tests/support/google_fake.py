#!/usr/bin/env python3
"""A strict local fake of Google's OAuth 2.0, user-info and Drive v3 endpoints (standard library only).

Usage: google_fake.py <port> <client-id> <client-secret>

Served paths (all on 127.0.0.1:<port>):
  GET  /o/oauth2/v2/auth            authorization endpoint; "signs the user in" by redirecting to redirect_uri
  POST /token                       token endpoint (authorization_code with PKCE S256, refresh_token)
  GET  /v1/userinfo                 OpenID Connect user info
  GET  /drive/v3/files              search (the query language subset below), paging
  GET  /drive/v3/files/<id>         metadata, or content with alt=media
  POST /upload/drive/v3/files       multipart create (uploadType=multipart)
  PATCH /upload/drive/v3/files/<id> media replace (uploadType=media)

The fake refuses what the real service refuses, so a wrong request cannot pass unnoticed: unknown clients,
redirects that are not loopback IP addresses, missing PKCE, a verifier that does not match its challenge, reused
codes, expired or unknown access tokens, unescaped quotes in searches, unknown query terms, page sizes above
1000, parents that do not exist, malformed multipart bodies. Files created by another OAuth client are invisible
to this one (the drive.file scope).

Control endpoints for tests (no authentication):
  POST /fake/config   {"authMode": "approve"|"deny"|"wrong_state"|"no_code"|"ignore", "email": text,
                       "expiresIn": seconds, "issueRefreshToken": bool, "userInfoFails": bool,
                       "endlessPaging": bool}
  POST /fake/faults   [{"method": M, "path": substring, "times": N, "status": S, "body": text,
                        "contentType": text, "action": "status"|"drop"|"garbage"|"delay",
                        "delay": seconds}]
                      (replaces the list; "path" is matched against the path with its query)
  POST /fake/files    {"name", "mimeType", "parents": [...], "appProperties": {...}, "content": text,
                       "otherClient": bool}, or a list of them -> {"id": first id, "ids": [...]}
  GET  /fake/files    every file (content as text)
  GET  /fake/requests every request so far: {"method", "path", "query": {name: value}, "contentType"}, and
                      "form" for token requests
  POST /fake/revoke   revokes every refresh token
  POST /fake/expire   expires every access token
"""
import base64
import hashlib
import http.server
import json
import re
import secrets
import sys
import threading
import time
import urllib.parse

PORT, CLIENT_ID, CLIENT_SECRET = int(sys.argv[1]), sys.argv[2], sys.argv[3]
OTHER_CLIENT = "another-client.apps.googleusercontent.com"
FOLDER = "application/vnd.google-apps.folder"
SCOPES = {"https://www.googleapis.com/auth/drive.file", "https://www.googleapis.com/auth/userinfo.email"}
VERIFIER_CHARS = re.compile(r"^[A-Za-z0-9\-._~]{43,128}$")
CHALLENGE_CHARS = re.compile(r"^[A-Za-z0-9_-]{43}$")
LOOPBACK_REDIRECT = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}(/[^?#]*)?$")

lock = threading.Lock()
config = {"authMode": "approve", "email": "owner@example.com", "expiresIn": 3600, "issueRefreshToken": True,
          "userInfoFails": False, "endlessPaging": False}
faults = []
codes = {}           # code -> {"challenge", "redirect_uri", "offline", "used"}
refresh_tokens = {}  # token -> email
access_tokens = {}   # token -> expiry (epoch seconds)
files = {}           # id -> {"id", "name", "mimeType", "parents", "appProperties", "content", "client", "created"}
requests_seen = []
counter = [0]


def new_id():
    counter[0] += 1
    return "f%05d%s" % (counter[0], secrets.token_hex(6))


def drive_error(code, message, reason="invalid"):
    return code, {"error": {"code": code, "message": message,
                            "errors": [{"domain": "global", "reason": reason, "message": message}]}}


def oauth_error(code, error, description):
    return code, {"error": error, "error_description": description}


# ---- the Drive query language subset -------------------------------------------------------------------------

class QueryError(Exception):
    pass


def tokenize(text):
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "'":
            i += 1
            value = ""
            while True:
                if i >= len(text):
                    raise QueryError("unterminated string")
                c = text[i]
                if c == "\\":
                    if i + 1 >= len(text) or text[i + 1] not in "'\\":
                        raise QueryError("bad escape")
                    value += text[i + 1]
                    i += 2
                elif c == "'":
                    i += 1
                    break
                else:
                    value += c
                    i += 1
            tokens.append(("str", value))
        elif c in "{}=":
            tokens.append((c, c))
            i += 1
        elif c == "!" and text[i:i + 2] == "!=":
            tokens.append(("!=", "!="))
            i += 2
        else:
            m = re.match(r"[A-Za-z_]+", text[i:])
            if not m:
                raise QueryError("unexpected character %r" % c)
            tokens.append(("word", m.group(0)))
            i += len(m.group(0))
    return tokens


def parse_query(text):
    """Returns a list of predicates over a file; every clause is joined by 'and'."""
    tokens = tokenize(text)
    pos = [0]

    def take(kind, value=None):
        if pos[0] >= len(tokens):
            raise QueryError("unexpected end")
        token = tokens[pos[0]]
        if token[0] != kind or (value is not None and token[1] != value):
            raise QueryError("expected %s %s, got %s" % (kind, value, token))
        pos[0] += 1
        return token[1]

    def peek():
        return tokens[pos[0]] if pos[0] < len(tokens) else (None, None)

    def clause():
        kind, value = peek()
        if kind == "str":
            parent = take("str")
            take("word", "in")
            take("word", "parents")
            return lambda f: parent in f["parents"]
        field = take("word")
        if field == "trashed":
            take("=")
            flag = take("word")
            if flag not in ("true", "false"):
                raise QueryError("bad boolean")
            return lambda f: flag == "false"
        if field in ("name", "mimeType"):
            op = peek()[0]
            if op not in ("=", "!="):
                raise QueryError("bad operator")
            pos[0] += 1
            expected = take("str")
            if op == "=":
                return lambda f: f[field] == expected
            return lambda f: f[field] != expected
        if field == "appProperties":
            take("word", "has")
            take("{")
            take("word", "key")
            take("=")
            key = take("str")
            take("word", "and")
            take("word", "value")
            take("=")
            value = take("str")
            take("}")
            return lambda f: f["appProperties"].get(key) == value
        raise QueryError("unknown term %s" % field)

    predicates = [clause()]
    while pos[0] < len(tokens):
        take("word", "and")
        predicates.append(clause())
    return predicates


# ---- multipart/related ---------------------------------------------------------------------------------------

def parse_multipart(content_type, body):
    m = re.match(r'^multipart/related;\s*boundary="?([^";]+)"?$', content_type or "")
    if not m:
        raise ValueError("Content-Type must be multipart/related with a boundary")
    delimiter = b"--" + m.group(1).encode()
    if not body.startswith(delimiter + b"\r\n"):
        raise ValueError("body does not start with the boundary")
    end = body.rfind(b"\r\n" + delimiter + b"--")
    if end < 0 or body[end + len(delimiter) + 4:].strip(b"\r\n") != b"":
        raise ValueError("missing closing boundary")
    parts = body[len(delimiter) + 2:end].split(b"\r\n" + delimiter + b"\r\n")
    result = []
    for part in parts:
        head, sep, content = part.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without headers")
        headers = {}
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        result.append((headers, content))
    return result


# ---- the handler ---------------------------------------------------------------------------------------------

def visible(f):
    return f["client"] == CLIENT_ID


def file_json(f):
    out = {"id": f["id"], "name": f["name"], "mimeType": f["mimeType"], "appProperties": dict(f["appProperties"]),
           "modifiedTime": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(f["created"]))}
    if f["mimeType"] != FOLDER:
        out["size"] = str(len(f["content"]))
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, payload, content_type="application/json; charset=UTF-8", headers=()):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def bearer(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return None
        token = header[len("Bearer "):]
        expiry = access_tokens.get(token)
        if expiry is None or expiry <= time.time():
            return None
        return token

    def take_fault(self, path):
        for rule in faults:
            if rule.get("method", self.command) != self.command or rule.get("path", "") not in path:
                continue
            if rule.get("times", 1) <= rule.get("used", 0):
                continue
            rule["used"] = rule.get("used", 0) + 1
            return dict(rule)
        return None

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PATCH(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        body = self.read_body()
        if path.startswith("/fake/"):
            with lock:
                status, payload = self.control(path, body)
            self.send(status, payload)
            return
        with lock:
            seen = {"method": self.command, "path": path, "query": {k: v[0] for k, v in query.items()},
                    "contentType": self.headers.get("Content-Type", "")}
            if path == "/token":
                seen["form"] = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode("ascii", "replace")).items()}
            requests_seen.append(seen)
            fault = self.take_fault(self.path)
        if fault is not None:
            if fault.get("action") == "drop":
                self.close_connection = True
                return
            if fault.get("action") == "garbage":
                # Not HTTP at all: the client fails this exchange (an empty reply it might silently resend).
                self.wfile.write(b"SSH-2.0-not-http\r\n\r\n")
                self.close_connection = True
                return
            if fault.get("action") == "delay":
                time.sleep(fault.get("delay", 1))
                fault = None
        if fault is not None:
            self.send(fault["status"], fault.get("body", "").encode(), fault.get("contentType", "text/plain"))
            return
        with lock:
            answer = self.route(path, query, body)
        self.send(*answer)

    def control(self, path, body):
        if path == "/fake/config":
            config.update(json.loads(body))
            return 200, config
        if path == "/fake/faults":
            faults[:] = json.loads(body)
            return 200, {"ok": True}
        if path == "/fake/files" and self.command == "POST":
            seeds = json.loads(body)
            ids = []
            for seed in seeds if isinstance(seeds, list) else [seeds]:
                f = {"id": new_id(), "name": seed["name"],
                     "mimeType": seed.get("mimeType", "application/octet-stream"),
                     "parents": seed.get("parents", ["root"]), "appProperties": seed.get("appProperties", {}),
                     "content": seed.get("content", "").encode("utf-8"),
                     "client": OTHER_CLIENT if seed.get("otherClient") else CLIENT_ID, "created": time.time()}
                files[f["id"]] = f
                ids.append(f["id"])
            return 200, {"id": ids[0] if ids else "", "ids": ids}
        if path == "/fake/files":
            return 200, [dict(file_json(f), parents=f["parents"], content=f["content"].decode("utf-8", "replace"),
                              otherClient=f["client"] != CLIENT_ID) for f in files.values()]
        if path == "/fake/requests":
            return 200, requests_seen
        if path == "/fake/revoke":
            refresh_tokens.clear()
            return 200, {"ok": True}
        if path == "/fake/expire":
            for token in access_tokens:
                access_tokens[token] = 0
            return 200, {"ok": True}
        return 404, {"error": "unknown control path"}

    def route(self, path, query, body):
        one = lambda name: query.get(name, [""])[0]
        if path == "/o/oauth2/v2/auth" and self.command == "GET":
            return self.authorize(one)
        if path == "/token" and self.command == "POST":
            return self.token(body)
        if path == "/v1/userinfo" and self.command == "GET":
            if self.bearer() is None:
                return 401, {"error": "invalid_token", "error_description": "Invalid Credentials"}
            if config["userInfoFails"]:
                return 500, {"error": {"code": 500, "message": "Backend Error"}}
            return 200, {"sub": "1234567890", "email": config["email"], "email_verified": True}
        if not (path.startswith("/drive/v3/") or path.startswith("/upload/drive/v3/")):
            return 404, b"Not Found", "text/html; charset=UTF-8"
        if self.bearer() is None:
            return drive_error(401, "Request had invalid authentication credentials.", "authError")
        if path == "/drive/v3/files" and self.command == "GET":
            return self.list_files(query, one)
        m = re.match(r"^/drive/v3/files/([^/]+)$", path)
        if m and self.command == "GET":
            return self.get_file(urllib.parse.unquote(m.group(1)), one)
        if path == "/upload/drive/v3/files" and self.command == "POST":
            return self.create(one, body)
        m = re.match(r"^/upload/drive/v3/files/([^/]+)$", path)
        if m and self.command == "PATCH":
            return self.replace(urllib.parse.unquote(m.group(1)), one, body)
        return 404, b"Not Found", "text/html; charset=UTF-8"

    def authorize(self, one):
        if one("client_id") != CLIENT_ID:
            return 401, b"Error 401: invalid_client", "text/html; charset=UTF-8"
        redirect = one("redirect_uri")
        if not LOOPBACK_REDIRECT.match(redirect):
            return 400, b"Error 400: redirect_uri_mismatch", "text/html; charset=UTF-8"
        if (one("response_type") != "code" or set(one("scope").split(" ")) != SCOPES
                or one("code_challenge_method") != "S256" or not CHALLENGE_CHARS.match(one("code_challenge"))
                or not one("state")):
            return 400, b"Error 400: invalid_request", "text/html; charset=UTF-8"
        mode = config["authMode"]
        if mode == "ignore":
            return 200, b"<html><body>Choose an account</body></html>", "text/html; charset=UTF-8"
        params = {"state": one("state")}
        if mode == "deny":
            params["error"] = "access_denied"
        elif mode != "no_code":
            code = "4/" + secrets.token_urlsafe(24)
            codes[code] = {"challenge": one("code_challenge"), "redirect_uri": redirect,
                           "offline": one("access_type") == "offline", "used": False}
            params["code"] = code
            params["scope"] = " ".join(sorted(SCOPES))
        if mode == "wrong_state":
            params["state"] = "not-" + one("state")
        location = redirect + "?" + urllib.parse.urlencode(params)
        return 302, b"", "text/html; charset=UTF-8", [("Location", location)]

    def token(self, body):
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/x-www-form-urlencoded":
            return oauth_error(400, "invalid_request", "Invalid content type.")
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode("ascii", "replace"),
                                                           keep_blank_values=True).items()}
        if form.get("client_id") != CLIENT_ID:
            return oauth_error(401, "invalid_client", "The OAuth client was not found.")
        if "client_secret" not in form:
            return oauth_error(400, "invalid_request", "client_secret is missing.")
        if form["client_secret"] != CLIENT_SECRET:
            return oauth_error(401, "invalid_client", "Unauthorized")
        grant = form.get("grant_type")
        email = config["email"]
        issue_refresh = False
        if grant == "authorization_code":
            entry = codes.get(form.get("code", ""))
            if entry is None or entry["used"]:
                return oauth_error(400, "invalid_grant", "Malformed auth code.")
            entry["used"] = True
            if form.get("redirect_uri") != entry["redirect_uri"]:
                return oauth_error(400, "redirect_uri_mismatch", "Bad Request")
            verifier = form.get("code_verifier", "")
            if not VERIFIER_CHARS.match(verifier):
                return oauth_error(400, "invalid_request", "Invalid code verifier.")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
            if challenge != entry["challenge"]:
                return oauth_error(400, "invalid_grant", "Invalid code verifier.")
            issue_refresh = entry["offline"] and config["issueRefreshToken"]
        elif grant == "refresh_token":
            if form.get("refresh_token") not in refresh_tokens:
                return oauth_error(400, "invalid_grant", "Token has been expired or revoked.")
        else:
            return oauth_error(400, "unsupported_grant_type", "Invalid grant_type: %s" % grant)
        access = "ya29." + secrets.token_urlsafe(24)
        access_tokens[access] = time.time() + config["expiresIn"]
        answer = {"access_token": access, "expires_in": config["expiresIn"], "token_type": "Bearer",
                  "scope": " ".join(sorted(SCOPES))}
        if issue_refresh:
            refresh = "1//" + secrets.token_urlsafe(32)
            refresh_tokens[refresh] = email
            answer["refresh_token"] = refresh
        return 200, answer

    def list_files(self, query, one):
        if one("spaces") not in ("", "drive"):
            return drive_error(400, "Invalid Value", "invalid")
        try:
            page_size = int(one("pageSize") or "100")
        except ValueError:
            return drive_error(400, "Invalid Value", "invalid")
        if page_size < 1 or page_size > 1000:
            return drive_error(400, "Invalid Value", "invalid")
        try:
            predicates = parse_query(one("q")) if one("q") else []
        except QueryError:
            return drive_error(400, "Invalid Value", "invalid")
        matches = [f for f in files.values() if visible(f) and all(p(f) for p in predicates)]
        start = 0
        if one("pageToken"):
            try:
                start = int(one("pageToken").split("~")[1])
            except (IndexError, ValueError):
                return drive_error(400, "Invalid Value", "invalid")
        page = matches[start:start + page_size]
        answer = {"files": [file_json(f) for f in page]}
        if start + page_size < len(matches):
            answer["nextPageToken"] = "page~%d" % (start + page_size)
        elif config["endlessPaging"]:
            answer["nextPageToken"] = "page~%d~%s" % (start + page_size, secrets.token_hex(4))
        return 200, answer

    def get_file(self, file_id, one):
        f = files.get(file_id)
        if f is None or not visible(f):
            return drive_error(404, "File not found: %s." % file_id, "notFound")
        if one("alt") == "media":
            if f["mimeType"] == FOLDER:
                return drive_error(403, "Only files with binary content can be downloaded. Use Export with Docs "
                                        "Editors files.", "fileNotDownloadable")
            return 200, f["content"], f["mimeType"]
        return 200, file_json(f)

    def create(self, one, body):
        if one("uploadType") != "multipart":
            return drive_error(400, "Invalid upload type", "badRequest")
        try:
            parts = parse_multipart(self.headers.get("Content-Type"), body)
            if len(parts) != 2:
                raise ValueError("expected two parts")
            meta_headers, meta = parts[0]
            if not meta_headers.get("content-type", "").startswith("application/json"):
                raise ValueError("metadata part is not JSON")
            metadata = json.loads(meta)
            media_headers, content = parts[1]
            if not media_headers.get("content-type"):
                raise ValueError("media part without Content-Type")
        except ValueError as error:
            return drive_error(400, "Malformed multipart body: %s" % error, "badContent")
        if not isinstance(metadata.get("name"), str) or not metadata["name"]:
            return drive_error(400, "A file name is required.", "required")
        parents = metadata.get("parents", ["root"])
        if not isinstance(parents, list) or len(parents) != 1:
            return drive_error(400, "A file must have exactly one parent.", "invalid")
        parent = parents[0]
        if parent != "root":
            p = files.get(parent)
            if p is None or not visible(p):
                return drive_error(404, "File not found: %s." % parent, "notFound")
            if p["mimeType"] != FOLDER:
                return drive_error(403, "The parent is not a folder.", "invalidParent")
        properties = metadata.get("appProperties", {})
        if not isinstance(properties, dict) or not all(
                isinstance(k, str) and isinstance(v, str) and len((k + v).encode()) <= 124
                for k, v in properties.items()):
            return drive_error(400, "Invalid appProperties.", "invalid")
        mime = metadata.get("mimeType") or media_headers["content-type"]
        if mime == FOLDER and content:
            return drive_error(400, "A folder cannot have content.", "badContent")
        f = {"id": new_id(), "name": metadata["name"], "mimeType": mime, "parents": [parent],
             "appProperties": properties, "content": content, "client": CLIENT_ID, "created": time.time()}
        files[f["id"]] = f
        if one("fields") == "id":
            return 200, {"id": f["id"]}
        return 200, {"kind": "drive#file", "id": f["id"], "name": f["name"], "mimeType": f["mimeType"]}

    def replace(self, file_id, one, body):
        if one("uploadType") != "media":
            return drive_error(400, "Invalid upload type", "badRequest")
        f = files.get(file_id)
        if f is None or not visible(f):
            return drive_error(404, "File not found: %s." % file_id, "notFound")
        if f["mimeType"] == FOLDER:
            return drive_error(400, "A folder cannot have content.", "badContent")
        if not self.headers.get("Content-Type"):
            return drive_error(400, "Media upload without Content-Type.", "badContent")
        f["content"] = body
        return 200, {"kind": "drive#file", "id": f["id"], "name": f["name"], "mimeType": f["mimeType"]}


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
server.serve_forever()
