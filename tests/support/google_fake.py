#!/usr/bin/env python3
"""A strict local fake of Google's OAuth 2.0, user-info and Drive v3 endpoints (standard library only).

Usage: google_fake.py <port> <client-id> <client-secret>

Served paths (all on 127.0.0.1:<port>):
  GET  /o/oauth2/v2/auth             authorization endpoint; "signs the user in" by redirecting to redirect_uri
  POST /token                        token endpoint (authorization_code with PKCE S256, refresh_token)
  GET  /v1/userinfo                  OpenID Connect user info
  GET  /drive/v3/files               search (the query language subset of google_fake_query.py), paging
  GET  /drive/v3/files/<id>          metadata, or content with alt=media
  POST /drive/v3/files               metadata-only create (folders)
  POST /upload/drive/v3/files        create: uploadType=media, multipart or resumable
  PATCH /upload/drive/v3/files/<id>  replace content: uploadType=media or resumable
  PUT  <resumable session URI>       one chunk, or the status of the upload ("bytes */total")

The fake refuses what the real service refuses, so a wrong request cannot pass unnoticed: unknown clients,
redirects that are not loopback IP addresses, missing PKCE, a verifier that does not match its challenge, reused
codes, expired or unknown access tokens, tokens without the Drive scope, unescaped quotes in searches, unknown query
terms, malformed field selections, page sizes above 1000, page tokens it did not issue for that search, parents
that do not exist, malformed multipart bodies, content for folders, simple and multipart uploads above 5 MB,
resumable chunks that are not multiples of 256 KiB or do not start where the upload stands. Files created by
another OAuth client are invisible to this one (the drive.file scope).

Control endpoints for tests (no authentication):
  POST /fake/config   {"authMode": "approve"|"deny"|"wrong_state"|"no_code"|"ignore", "email": text,
                       "expiresIn": seconds, "issueRefreshToken": bool, "userInfoFails": bool,
                       "endlessPaging": bool, "grantScopes": [scopes the user leaves ticked] or null for all,
                       "rejectPageTokens": N (the next N page tokens are refused as expired)}
  POST /fake/faults   [{"method": M, "path": substring, "times": N, "status": S, "body": text,
                        "contentType": text, "headers": {name: value}, "range": Content-Range substring,
                        "action": "status"|"drop"|"garbage"|"delay"|"rateLimit"|"partial"|"truncate"|"corrupt",
                        "delay": seconds, "reason": text (rateLimit), "keep": bytes (partial, truncate)}]
                      (replaces the list; "path" is matched against the path with its query). "rateLimit" answers
                      403 with the documented usageLimits body (reason userRateLimitExceeded unless given);
                      "partial" stores the first "keep" bytes of a resumable chunk (half of it, in 256 KiB units,
                      by default) and breaks the connection without an HTTP answer. "truncate" and "corrupt" act on
                      the request that completes an upload (media, multipart, or a resumable session's last chunk):
                      the fake answers as usual but keeps only the first "keep" bytes (half by default), or the
                      content with its last byte changed, as a storage that acknowledges a write it did not keep
                      whole; its answer and listings then tell the size and MD5 of what it kept.
  POST /fake/files    {"name", "mimeType", "parents": [...], "appProperties": {...}, "content": text,
                       "otherClient": bool, "trashed": bool}, or a list of them -> {"id": first id, "ids": [...]}
  GET  /fake/files    every file (content as text)
  GET  /fake/requests every request so far: {"method", "path", "query": {name: value}, "contentType",
                      "contentRange", "bytes", "uploadContentLength"}, and "form" for token requests
  POST /fake/revoke   revokes every refresh token
  POST /fake/expire   expires every access token
"""
import base64
import hashlib
import http.server
import json
import re
import secrets
import time
import urllib.parse

from google_fake_query import (DEFAULT_FILE_SELECTION, DEFAULT_LIST_SELECTION, FILE_FIELDS, LIST_FIELDS, QueryError,
                               parse_query, select)
from google_fake_store import (CHALLENGE_CHARS, CHUNK_UNIT, CLIENT_ID, CLIENT_SECRET, DRIVE_FILE_SCOPE, EMAIL_SCOPE,
                               FOLDER, LOOPBACK_REDIRECT, OTHER_CLIENT, PORT, QueryParameters, SCOPES, VERIFIER_CHARS,
                               access_tokens, codes, config, consented, drive_error, faults, file_json, files, lock,
                               new_id, oauth_error, page_start, page_token, refresh_tokens, requests_seen, selection,
                               sessions, visible)
from google_fake_uploads import DriveUploads


class Handler(DriveUploads, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, payload, content_type="application/json; charset=UTF-8", headers=()):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        # "308 Resume Incomplete" is the phrase of Drive's resumable uploads.
        self.send_response(status, "Resume Incomplete" if status == 308 else None)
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
        """The scopes of the request's valid access token, or None."""
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return None
        entry = access_tokens.get(header[len("Bearer "):])
        if entry is None or entry["expiry"] <= time.time():
            return None
        return entry["scopes"]

    def take_fault(self, path):
        for rule in faults:
            if rule.get("method", self.command) != self.command or rule.get("path", "") not in path:
                continue
            if rule.get("range", "") not in self.headers.get("Content-Range", ""):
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
                    "contentType": self.headers.get("Content-Type", ""),
                    "contentRange": self.headers.get("Content-Range", ""), "bytes": len(body),
                    "uploadContentLength": self.headers.get("X-Upload-Content-Length", "")}
            if path == "/token":
                seen["form"] = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode("ascii", "replace")).items()}
            requests_seen.append(seen)
            fault = self.take_fault(self.path)
        action = fault.get("action", "status") if fault is not None else None
        # Applied where the upload's content is stored; the request is answered as usual.
        self.store_fault = fault if action in ("truncate", "corrupt") else None
        if self.store_fault:
            action = None
        if action == "drop":
            self.close_connection = True
            return
        if action == "garbage":
            # Not HTTP at all: the client fails this exchange (an empty reply it might silently resend).
            self.wfile.write(b"SSH-2.0-not-http\r\n\r\n")
            self.close_connection = True
            return
        if action == "delay":
            time.sleep(fault.get("delay", 1))
            action = None
        if action == "partial":
            with lock:
                self.route(path, query, body, keep=fault.get("keep", len(body) // 2 // CHUNK_UNIT * CHUNK_UNIT))
            # Ends like "garbage": an empty reply, curl would silently resend on a fresh connection.
            self.wfile.write(b"SSH-2.0-not-http\r\n\r\n")
            self.close_connection = True
            return
        headers = list((fault or {}).get("headers", {}).items())
        if action == "rateLimit":
            # "If you exceed a quota, you'll receive a 403: User rate limit exceeded HTTP status code response."
            reason = fault.get("reason", "userRateLimitExceeded")
            message = "User Rate Limit Exceeded" if reason == "userRateLimitExceeded" else "Rate Limit Exceeded"
            self.send(*drive_error(403, message, reason, domain="usageLimits"), headers=headers)
            return
        if action == "status":
            self.send(fault["status"], fault.get("body", "").encode(), fault.get("contentType", "text/plain"),
                      headers)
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
                     "content": seed.get("content", "").encode("utf-8"), "trashed": seed.get("trashed", False),
                     "client": OTHER_CLIENT if seed.get("otherClient") else CLIENT_ID, "created": time.time()}
                files[f["id"]] = f
                ids.append(f["id"])
            return 200, {"id": ids[0] if ids else "", "ids": ids}
        if path == "/fake/files":
            return 200, [dict(file_json(f), content=f["content"].decode("utf-8", "replace"),
                              otherClient=f["client"] != CLIENT_ID) for f in files.values()]
        if path == "/fake/requests":
            return 200, requests_seen
        if path == "/fake/revoke":
            refresh_tokens.clear()
            return 200, {"ok": True}
        if path == "/fake/expire":
            for entry in access_tokens.values():
                entry["expiry"] = 0
            return 200, {"ok": True}
        return 404, {"error": "unknown control path"}

    def route(self, path, query, body, keep=None):
        one = QueryParameters(query)
        if path == "/o/oauth2/v2/auth" and self.command == "GET":
            return self.authorize(one)
        if path == "/token" and self.command == "POST":
            return self.token(body)
        if path == "/v1/userinfo" and self.command == "GET":
            scopes = self.bearer()
            if scopes is None:
                return 401, {"error": "invalid_token", "error_description": "Invalid Credentials"}
            if config["userInfoFails"]:
                return 500, {"error": {"code": 500, "message": "Backend Error"}}
            # OpenID Connect: the email claim comes with the email scope only.
            answer = {"sub": "1234567890"}
            if EMAIL_SCOPE in scopes:
                answer.update(email=config["email"], email_verified=True)
            return 200, answer
        if not (path.startswith("/drive/v3/") or path.startswith("/upload/drive/v3/")):
            return 404, b"Not Found", "text/html; charset=UTF-8"
        scopes = self.bearer()
        if scopes is None:
            return drive_error(401, "Request had invalid authentication credentials.", "authError")
        if DRIVE_FILE_SCOPE not in scopes:
            # A token whose user unticked the Drive permission reaches no file: Google answers 403 with the reason
            # insufficientPermissions, "Request had insufficient authentication scopes."
            return drive_error(403, "Request had insufficient authentication scopes.", "insufficientPermissions")
        if one("upload_id") and self.command == "PUT":
            return self.put_chunk(sessions.get(one("upload_id")), body, keep)
        if path == "/drive/v3/files" and self.command == "GET":
            return self.list_files(one)
        if path == "/drive/v3/files" and self.command == "POST":
            return self.create_metadata_only(one, body)
        m = re.match(r"^/drive/v3/files/([^/]+)$", path)
        if m and self.command == "GET":
            return self.get_file(urllib.parse.unquote(m.group(1)), one)
        if path == "/upload/drive/v3/files" and self.command == "POST":
            return self.create_upload(path, one, body)
        m = re.match(r"^/upload/drive/v3/files/([^/]+)$", path)
        if m and self.command == "PATCH":
            return self.replace(path, urllib.parse.unquote(m.group(1)), one, body)
        return 404, b"Not Found", "text/html; charset=UTF-8"

    # ---- OAuth ---------------------------------------------------------------------------------------------------

    def authorize(self, one):
        if one("client_id") != CLIENT_ID:
            return 401, b"Error 401: invalid_client", "text/html; charset=UTF-8"
        redirect = one("redirect_uri")
        if not LOOPBACK_REDIRECT.match(redirect):
            return 400, b"Error 400: redirect_uri_mismatch", "text/html; charset=UTF-8"
        requested = set(one("scope").split(" "))
        if (one("response_type") != "code" or requested != SCOPES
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
            # Granular consent: "users can choose to only grant ... permission", so "the application must check what
            # scopes are granted by the users and can't assume users grant all requested scopes".
            ticked = config["grantScopes"]
            granted = requested if ticked is None else requested & set(ticked)
            # prompt: "consent — Prompt the user for consent"; without it the consent screen is shown only the first
            # time an account grants this client access.
            consent = "consent" in one("prompt").split(" ") or config["email"] not in consented
            consented.add(config["email"])
            code = "4/" + secrets.token_urlsafe(24)
            codes[code] = {"challenge": one("code_challenge"), "redirect_uri": redirect,
                           "offline": one("access_type") == "offline", "consent": consent, "scopes": granted,
                           "used": False}
            params["code"] = code
            params["scope"] = " ".join(sorted(granted))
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
            # access_type=offline "instructs the Google authorization server to return a refresh token and an access
            # token the first time that your application exchanges an authorization code for tokens"; a later sign-in
            # gets a new one only when the consent screen was shown again (prompt=consent).
            issue_refresh = entry["offline"] and entry["consent"] and config["issueRefreshToken"]
            scopes = entry["scopes"]
        elif grant == "refresh_token":
            saved = refresh_tokens.get(form.get("refresh_token"))
            if saved is None:
                return oauth_error(400, "invalid_grant", "Token has been expired or revoked.")
            scopes = saved["scopes"]
        else:
            return oauth_error(400, "unsupported_grant_type", "Invalid grant_type: %s" % grant)
        access = "ya29." + secrets.token_urlsafe(24)
        access_tokens[access] = {"expiry": time.time() + config["expiresIn"], "scopes": set(scopes)}
        # "scope: The scopes of access granted by the access_token expressed as a list of space-delimited,
        # case-sensitive strings."
        answer = {"access_token": access, "expires_in": config["expiresIn"], "token_type": "Bearer",
                  "scope": " ".join(sorted(scopes))}
        if issue_refresh:
            refresh = "1//" + secrets.token_urlsafe(32)
            refresh_tokens[refresh] = {"email": config["email"], "scopes": set(scopes)}
            answer["refresh_token"] = refresh
        return 200, answer

    # ---- Drive: listing and reading ---------------------------------------------------------------------------

    def list_files(self, one):
        if one("spaces") not in ("", "drive"):
            return drive_error(400, "Invalid Value", "invalid", location="spaces")
        try:
            page_size = int(one("pageSize") or "100")
        except ValueError:
            return drive_error(400, "Invalid Value", "invalid", location="pageSize")
        if page_size < 1 or page_size > 1000:
            return drive_error(400, "Invalid Value", "invalid", location="pageSize")
        tree, error = selection(one, LIST_FIELDS, DEFAULT_LIST_SELECTION)
        if error:
            return error
        try:
            predicates = parse_query(one("q")) if one("q") else []
        except QueryError:
            return drive_error(400, "Invalid Value", "invalid", location="q")
        matches = [f for f in files.values() if visible(f) and all(p(f) for p in predicates)]
        start = 0
        if one("pageToken"):
            start = page_start(one("q"), one("pageToken"))
            if config["rejectPageTokens"] > 0:
                config["rejectPageTokens"] -= 1
                start = None
            if start is None:
                return drive_error(400, "Invalid Value", "invalid", location="pageToken")
        page = matches[start:start + page_size]
        answer = {"kind": "drive#fileList", "incompleteSearch": False, "files": [file_json(f) for f in page]}
        if start + page_size < len(matches) or config["endlessPaging"]:
            answer["nextPageToken"] = page_token(one("q"), start + page_size)
        return 200, select(answer, tree)

    def get_file(self, file_id, one):
        f = files.get(file_id)
        if f is None or not visible(f):
            return drive_error(404, "File not found: %s." % file_id, "notFound", location="fileId")
        if one("alt") == "media":
            if f["mimeType"] == FOLDER:
                return drive_error(403, "Only files with binary content can be downloaded. Use Export with Docs "
                                        "Editors files.", "fileNotDownloadable")
            return 200, f["content"], f["mimeType"]
        tree, error = selection(one, FILE_FIELDS, DEFAULT_FILE_SELECTION)
        return error or (200, select(file_json(f), tree))


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
server.serve_forever()
