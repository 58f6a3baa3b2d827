#!/usr/bin/python3
"""Stands in for TrovefoldServer in the launcher's tests (named for it where a test needs the name).

Appends how it was started to $FAKE_SERVER_RECORD, listens on 127.0.0.1:8765 as the server does, and ends on
SIGTERM. FAKE_SERVER_MODE:
  serve (default)  listen and stay up;
  listen-late      the same, but listen only after 0.3 s, as a server opening a large inventory;
  slow-exit        take half a second to end after SIGTERM;
  fail-at-once     append FAKE_SERVER_REASON to the startup log $FAKE_SERVER_LOG and end with status
                   $FAKE_SERVER_STATUS (default 0), as the server does after a start failure.
A port that is taken makes it fail as the server does: one log line, status 0.
The interpreter is named by its path, not through env, so that the process keeps this file's name.
"""
import os
import signal
import socket
import sys
import time

RECORD = os.environ["FAKE_SERVER_RECORD"]
MODE = os.environ.get("FAKE_SERVER_MODE", "serve")
PID = os.getpid()


def note(line):
    with open(RECORD, "a", encoding="utf-8") as record:
        record.write(line + "\n")


def fail(reason, status=0):
    log = os.environ.get("FAKE_SERVER_LOG")
    if log:
        os.makedirs(os.path.dirname(log), exist_ok=True)
        with open(log, "a", encoding="utf-8") as startup:
            startup.write(time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()) + " " + reason + "\n")
    note(f"exit {PID}")
    sys.exit(status)


def on_term(number, frame):
    note(f"sigterm {PID}")
    if MODE == "slow-exit":
        time.sleep(0.5)
    note(f"exit {PID}")
    os._exit(0)


# The handler is in place before the start is recorded: a test sends SIGTERM as soon as it sees that line.
signal.signal(signal.SIGTERM, on_term)
note(f"start {PID} argc={len(sys.argv) - 1}" + "".join(f" [{argument}]" for argument in sys.argv[1:]))
if MODE == "fail-at-once":
    fail(os.environ.get("FAKE_SERVER_REASON", ""), int(os.environ.get("FAKE_SERVER_STATUS", "0")))
if MODE == "listen-late":
    time.sleep(0.3)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    listener.bind(("127.0.0.1", 8765))
    listener.listen()
except OSError as error:
    fail(f"listen tcp 127.0.0.1:8765: {error.strerror}")
note(f"listening {PID}")
while True:
    signal.pause()
