#!/usr/bin/env python3
"""A stand-in for the user's web browser in process-level tests (standard library only).

Usage: fake_browser.py <log-file> <url>

Installed as the desktop's default handler for http URLs in a test's own HOME, it visits <url> the way a browser
does (following redirects, so Google's sign-in page sends it on to the program's loopback callback) and appends
"<status> <final url>" to <log-file>.
"""
import sys
import urllib.error
import urllib.request

LOG, URL = sys.argv[1], sys.argv[2]
try:
    with urllib.request.urlopen(URL, timeout=30) as response:
        line = "%d %s" % (response.status, response.url)
except urllib.error.HTTPError as error:
    line = "%d %s" % (error.code, error.url)
except OSError as error:
    line = "0 %s" % error
with open(LOG, "a", encoding="utf-8") as handle:
    handle.write(line + "\n")
