#!/usr/bin/env python3
"""A stand-in for the user's web browser in process-level tests (standard library only).

Usage: fake_browser.py <log-file> <url>

Installed as the desktop's default handler for http URLs in a test's own HOME, it visits <url> the way a browser
does (following redirects, so Google's sign-in page sends it on to the program's loopback callback) and appends
one JSON line {"status": final status, "url": final url, "body": the page as text} to <log-file>.
"""
import json
import sys
import urllib.error
import urllib.request

LOG, URL = sys.argv[1], sys.argv[2]
try:
    with urllib.request.urlopen(URL, timeout=30) as response:
        visit = {"status": response.status, "url": response.url, "body": response.read().decode("utf-8", "replace")}
except urllib.error.HTTPError as error:
    visit = {"status": error.code, "url": error.url, "body": error.read().decode("utf-8", "replace")}
except OSError as error:
    visit = {"status": 0, "url": URL, "body": str(error)}
with open(LOG, "a", encoding="utf-8") as handle:
    handle.write(json.dumps(visit, ensure_ascii=False) + "\n")
