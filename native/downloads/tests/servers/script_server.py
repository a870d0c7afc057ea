#!/usr/bin/env python3
"""A plain HTTP server on loopback for proxy auto-configuration scripts.

    script_server.py FOLDER

GET /<name> answers with the file FOLDER/<name> (404 when there is none);
GET /count/<name> answers with how many times /<name> was asked for.
Prints "PORT <n>" once it listens.
"""
import collections
import http.server
import os
import socketserver
import sys
import threading

FOLDER = sys.argv[1]
asked = collections.Counter()
asked_lock = threading.Lock()


class ScriptHandler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        name = self.path.lstrip("/")
        if name.startswith("count/"):
            with asked_lock:
                seen = asked[name[len("count/"):]]
            self.answer(200, str(seen).encode())
            return
        with asked_lock:
            asked[name] += 1
        path = os.path.join(FOLDER, os.path.basename(name))
        if not os.path.isfile(path):
            self.answer(404, b"not here")
            return
        with open(path, "rb") as f:
            self.answer(200, f.read())

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), ScriptHandler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
