"""The state of google_fake.py (its configuration, the accounts and tokens, the files and upload sessions) and the
helpers every part of its handler shares. Everything here is read and changed under `lock`."""
import base64
import hashlib
import hmac
import re
import secrets
import sys
import threading
import time

from google_fake_query import parse_fields

PORT, CLIENT_ID, CLIENT_SECRET = int(sys.argv[1]), sys.argv[2], sys.argv[3]
OTHER_CLIENT = "another-client.apps.googleusercontent.com"
FOLDER = "application/vnd.google-apps.folder"
DRIVE_FILE_SCOPE = "https://www.googleapis.com/auth/drive.file"
EMAIL_SCOPE = "https://www.googleapis.com/auth/userinfo.email"
SCOPES = {DRIVE_FILE_SCOPE, EMAIL_SCOPE}
VERIFIER_CHARS = re.compile(r"^[A-Za-z0-9\-._~]{43,128}$")
CHALLENGE_CHARS = re.compile(r"^[A-Za-z0-9_-]{43}$")
LOOPBACK_REDIRECT = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}(/[^?#]*)?$")
# "Simple upload (uploadType=media): Use this upload type to transfer a small media file (5 MB or less)";
# "Multipart upload (uploadType=multipart): ... a small file (5 MB or less)"; "Resumable upload: Use this upload
# type for large files (greater than 5 MB)". The documentation names no status for a refusal; the fake answers 413.
MAX_SIMPLE_UPLOAD = 5 * 1024 * 1024
# "Create chunks in multiples of 256 KB (256 x 1024 bytes) in size, except for the final chunk that completes the
# upload."
CHUNK_UNIT = 256 * 1024
PAGE_TOKEN_KEY = secrets.token_bytes(16)

lock = threading.Lock()
config = {"authMode": "approve", "email": "owner@example.com", "expiresIn": 3600, "issueRefreshToken": True,
          "userInfoFails": False, "endlessPaging": False, "grantScopes": None, "rejectPageTokens": 0}
faults = []
codes = {}           # code -> {"challenge", "redirect_uri", "offline", "consent", "scopes", "used"}
consented = set()    # accounts that have granted this client access before
refresh_tokens = {}  # token -> {"email", "scopes"}
access_tokens = {}   # token -> {"expiry" (epoch seconds), "scopes"}
files = {}           # id -> {"id", "name", "mimeType", "parents", "appProperties", "content", "client", "created",
                     #        "trashed"}
sessions = {}        # upload id -> {"target", "metadata", "total", "contentType", "data", "query", "done"}
requests_seen = []
counter = [0]


def new_id():
    counter[0] += 1
    return "f%05d%s" % (counter[0], secrets.token_hex(6))


def drive_error(code, message, reason="invalid", domain="global", location=None):
    detail = {"domain": domain, "reason": reason, "message": message}
    if location:
        detail.update(locationType="parameter", location=location)
    return code, {"error": {"code": code, "message": message, "errors": [detail]}}


def oauth_error(code, error, description):
    return code, {"error": error, "error_description": description}


def visible(f):
    return f["client"] == CLIENT_ID


def file_json(f):
    out = {"kind": "drive#file", "id": f["id"], "name": f["name"], "mimeType": f["mimeType"],
           "parents": list(f["parents"]), "appProperties": dict(f["appProperties"]), "trashed": f["trashed"],
           "createdTime": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(f["created"])),
           "modifiedTime": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(f["created"]))}
    # "size: string (int64 format)" and "md5Checksum: string": "only applicable to files with binary content";
    # Drive writes the checksum as lower-case hexadecimal digits.
    if f["mimeType"] != FOLDER:
        out["size"] = str(len(f["content"]))
        out["md5Checksum"] = hashlib.md5(f["content"]).hexdigest()
    return out


def selection(one, schema, default):
    """The `fields` tree of a request, or (status, error) for a malformed one."""
    if "fields" not in one:
        return default, None
    try:
        return parse_fields(one("fields"), schema), None
    except ValueError as error:
        return None, drive_error(400, str(error), "invalidParameter", location="fields")


# "The page token for the next page of files ... If the token is rejected for any reason, it should be discarded,
# and pagination should be restarted from the first page of results. The page token is typically valid for several
# hours." Tokens are signed and bound to their search, so a token the fake did not hand out for it is refused.
def page_token(search, start):
    payload = "%s:%d" % (hashlib.sha256(search.encode()).hexdigest()[:16], start)
    signature = hmac.new(PAGE_TOKEN_KEY, payload.encode(), hashlib.sha256).hexdigest()[:16]
    return base64.urlsafe_b64encode(payload.encode()).decode().rstrip("=") + "." + signature


def page_start(search, token):
    try:
        encoded, signature = token.split(".")
        payload = base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4)).decode()
        expected = hmac.new(PAGE_TOKEN_KEY, payload.encode(), hashlib.sha256).hexdigest()[:16]
        key, start = payload.split(":")
        if not hmac.compare_digest(signature, expected) or key != hashlib.sha256(search.encode()).hexdigest()[:16]:
            return None
        return int(start)
    except (ValueError, UnicodeDecodeError):
        return None


class QueryParameters:
    """one(name): the first value of a query parameter, "" when absent; `name in one` tells whether it was given."""

    def __init__(self, query):
        self.query = {k: v[0] for k, v in query.items()}

    def __call__(self, name):
        return self.query.get(name, "")

    def __contains__(self, name):
        return name in self.query
