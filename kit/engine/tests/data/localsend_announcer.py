#!/usr/bin/env python3
"""A small LocalSend v2 device, written from the public protocol, for discovery tests.

It serves the info and register routes over plain HTTP, announces itself by multicast
(224.0.0.167, JSON device info with "announce": true) a few times, and ends after LIFETIME
seconds or when it is terminated.

usage: localsend_announcer.py ALIAS MODEL TYPE FINGERPRINT PORT LIFETIME
"""

import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GROUP = "224.0.0.167"

alias, model, device_type, fingerprint, port, lifetime = sys.argv[1:7]
port = int(port)

INFO = {
    "alias": alias,
    "version": "2.1",
    "deviceModel": model,
    "deviceType": device_type,
    "fingerprint": fingerprint,
    "port": port,
    "protocol": "http",
    "download": False,
}


class Handler(BaseHTTPRequestHandler):
    def _answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.startswith("/api/localsend/v2/info"):
            self._answer(200, INFO)
        else:
            self._answer(404, {"message": "Not found"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/api/localsend/v2/register"):
            try:
                json.loads(body)
            except ValueError:
                self._answer(400, {"message": "Invalid body"})
                return
            self._answer(200, INFO)
        else:
            self._answer(404, {"message": "Not found"})

    def log_message(self, *args):
        pass


def announce(times):
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    payload = json.dumps(dict(INFO, announce=True)).encode()
    for _ in range(times):
        sender.sendto(payload, (GROUP, port))
        time.sleep(0.3)
    sender.close()


server = ThreadingHTTPServer(("0.0.0.0", port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Thread(target=announce, args=(3,), daemon=True).start()
time.sleep(float(lifetime))
