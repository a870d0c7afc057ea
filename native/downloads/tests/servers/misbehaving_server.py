#!/usr/bin/env python3
"""An HTTPS file server on loopback that misbehaves on purpose.

    misbehaving_server.py CERT KEY FILE

Serves FILE at /<mode>/<times>/<name>: the first <times> requests of each
chunk of a path misbehave as <mode> says and the others answer correctly (a
chunk is known by the last byte its ranges ask for, which stays the same when
it resumes, so that each chunk meets its own misbehaving answers whatever
order the chunks come in); the probe of
one byte (Range: bytes=0-0) is answered correctly unless <times> is 0, which
means every request misbehaves. Modes:
  ok            a correct 206 answer
  full          200 with the whole file instead of 206
  total-star    Content-Range total "*"
  total-off     Content-Range total one byte more than the file
  stall         the headers and half the range, then nothing
  early-end     Content-Length of the range, half of it sent, then the end
  extra         the range followed by 64 KiB more than was asked for
  wrong-offset  a range that starts one byte after the asked one
Prints "PORT <n>" once it listens.
"""
import http.server
import re
import socketserver
import ssl
import sys
import threading
import time

CERT, KEY, FILE = sys.argv[1:4]
with open(FILE, "rb") as f:
    DATA = f.read()
SIZE = len(DATA)
counts = {}
counts_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        if len(parts) != 3:
            self.send_error(404)
            return
        mode, times = parts[0], int(parts[1])
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if not match:
            self.answer(200, DATA, None)
            return
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else SIZE - 1
        last = min(last, SIZE - 1)
        if first == 0 and last == 0:
            misbehave = times == 0
        else:
            with counts_lock:
                key = (self.path, last)
                seen = counts.get(key, 0)
                counts[key] = seen + 1
            misbehave = times == 0 or seen < times
        body = DATA[first:last + 1]
        content_range = "bytes %d-%d/%d" % (first, last, SIZE)
        if not misbehave or mode == "ok":
            self.answer(206, body, content_range)
        elif mode == "full":
            self.answer(200, DATA, None)
        elif mode == "total-star":
            self.answer(206, body, "bytes %d-%d/*" % (first, last))
        elif mode == "total-off":
            self.answer(206, body, "bytes %d-%d/%d" % (first, last, SIZE + 1))
        elif mode == "stall":
            self.send_head(206, len(body), content_range)
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(3600)
        elif mode == "early-end":
            self.send_head(206, len(body), content_range)
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif mode == "extra":
            extra = DATA[first:last + 1 + 65536] if last + 1 + 65536 <= SIZE else body + b"x" * 65536
            self.answer(206, extra, content_range)
        elif mode == "wrong-offset":
            shifted = DATA[first + 1:last + 2]
            self.answer(206, shifted, "bytes %d-%d/%d" % (first + 1, first + len(shifted), SIZE))
        else:
            self.send_error(404)

    def send_head(self, status, length, content_range):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        if content_range:
            self.send_header("Content-Range", content_range)
        self.end_headers()

    def answer(self, status, body, content_range):
        self.send_head(status, len(body), content_range)
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
