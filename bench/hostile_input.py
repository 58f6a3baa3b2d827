#!/usr/bin/env python3
"""What hostile input costs a running TrovefoldServer: prints figures, asserts nothing.

Usage: bench/hostile_input.py path/to/TrovefoldServer [figure ...]
Figures: jpeg (processor seconds for one upload of a progressive JPEG with 20,000 empty scans), gif (peak resident
memory while eight uploads of a GIF declaring a 10000 x 10000 frame run at once), heads (peak resident memory while 100
connections each send a complete head of 1 MiB of tiny header lines), trickle (server processor seconds while eight clients trickle
request heads for 12 s). Each figure starts its own server on a fresh data folder. Needs ImageMagick's `convert`
for the JPEG.
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="trovefold-bench-")
        self.port = free_port()
        env = {"HOME": self.dir, "TMPDIR": self.dir, "PATH": "/usr/bin:/bin"}
        self.process = subprocess.Popen([binary, "--no-browser", "--port", str(self.port), "--data-dir",
                                          os.path.join(self.dir, "data")], env=env)
        deadline = time.time() + 20
        while True:
            try:
                boot = json.loads(self.get("/api/bootstrap"))
                self.token = boot.get("token") or boot.get("localToken")
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

    def get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=600) as answer:
            return answer.read()

    def post(self, path, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=body.encode(), method="POST",
                                         headers={"X-Trovefold-Token": self.token, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def cpu_seconds(self):
        fields = open(f"/proc/{self.process.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def memory(self, key):
        for line in open(f"/proc/{self.process.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
        return 0

    def item(self):
        status, body = self.post("/api/items", '{"name": "Box"}')
        return json.loads(body)["id"]

    def close(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def many_scan_jpeg():
    out = os.path.join(tempfile.gettempdir(), "trovefold-bench-progressive.jpg")
    subprocess.run(["convert", "-size", "3000x3000", "xc:gray", "-interlace", "JPEG", out], check=True)
    jpeg = open(out, "rb").read()
    os.remove(out)
    empty_scan = b"\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00"
    return jpeg[:-2] + empty_scan * 20000 + jpeg[-2:]


def gif_bomb():
    gif = b"GIF89a" + struct.pack("<HH", 10000, 10000) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
    gif += b"," + struct.pack("<HHHH", 0, 0, 10000, 10000) + b"\x00\x02"
    for _ in range(12000 // 255):
        gif += b"\xff" + b"\x00" * 255
    return gif + b"\x00;"


def upload(server, item, mime, data):
    body = json.dumps({"photos": [f"data:{mime};base64," + base64.b64encode(data).decode()]})
    return server.post(f"/api/items/{item}/photos", body)[0]


def figure_jpeg(binary):
    server = Server(binary)
    try:
        item, jpeg = server.item(), many_scan_jpeg()
        before = server.cpu_seconds()
        started = time.time()
        status = upload(server, item, "image/jpeg", jpeg)
        print(f"jpeg: {len(jpeg)} bytes, status {status}, server cpu {server.cpu_seconds() - before:.2f} s, "
              f"wall {time.time() - started:.2f} s")
    finally:
        server.close()


def figure_gif(binary):
    server = Server(binary)
    try:
        item, bomb = server.item(), gif_bomb()
        base = server.memory("VmRSS")
        statuses = []
        threads = [threading.Thread(target=lambda: statuses.append(upload(server, item, "image/gif", bomb)))
                   for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(f"gif: 8 x {len(bomb)} bytes, statuses {sorted(statuses)}, rss before {base >> 20} MiB, "
              f"peak {server.memory('VmHWM') >> 20} MiB")
    finally:
        server.close()


def figure_heads(binary):
    server = Server(binary)
    try:
        base = server.memory("VmRSS")
        line = b"a:b\r\n"
        # Complete heads just under the 1 MiB cap, so an unlimited parser turns each into 200,000 header entries.
        head = b"GET /api/status HTTP/1.1\r\n" + line * ((1024 * 1024 - 64) // len(line)) + b"\r\n"
        connections = []
        for _ in range(100):
            s = socket.create_connection(("127.0.0.1", server.port))
            s.setblocking(False)
            connections.append([s, 0])
        # Every connection sends as much of its head as the server takes, round after round.
        deadline = time.time() + 120
        while time.time() < deadline and any(sent < len(head) for _, sent in connections):
            for entry in connections:
                s, sent = entry
                if sent < len(head):
                    try:
                        entry[1] += s.send(head[sent:sent + 65536])
                    except (BlockingIOError, OSError):
                        pass
        time.sleep(0.5)
        print(f"heads: 100 x {len(head) >> 10} KiB of tiny lines, rss before {base >> 20} MiB, "
              f"now {server.memory('VmRSS') >> 20} MiB, peak {server.memory('VmHWM') >> 20} MiB")
        for s, _ in connections:
            s.close()
    finally:
        server.close()


def figure_trickle(binary):
    server = Server(binary)
    try:
        stop = time.time() + 12
        def trickle():
            s = socket.create_connection(("127.0.0.1", server.port))
            s.sendall(b"GET /api/status HTTP/1.1\r\n")
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            chunk = b"a:b\r\n" * 20  # tiny header lines, 100 bytes a packet, about 80 KB/s
            try:
                while time.time() < stop:
                    s.sendall(chunk)
                    time.sleep(0.00125)
            except OSError:
                pass
            s.close()
        before = server.cpu_seconds()
        threads = [threading.Thread(target=trickle) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(f"trickle: 8 clients for 12 s, server cpu {server.cpu_seconds() - before:.2f} s")
    finally:
        server.close()


if __name__ == "__main__":
    binary = sys.argv[1]
    for name in sys.argv[2:] or ["jpeg", "gif", "heads", "trickle"]:
        globals()["figure_" + name](binary)
