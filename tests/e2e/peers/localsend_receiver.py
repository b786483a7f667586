# A LocalSend v2 receiver written from the public protocol, as another make's app behaves: HTTPS
# with a certificate of its own (kept in STATE, so a restarted receiver is the same device),
# sessions held in memory only (a restarted receiver knows none, and answers an upload to one
# with 404 "session not found"), no extension. It accepts every file into SAVE.
#
# Usage: localsend_receiver.py STATE SAVE PORT [MODE]
#   MODE hold     an upload is read up to its first byte and then left waiting (until killed)
#   MODE decline  every prepare-upload is declined (403)
# Prints "listening PORT" once it serves, "uploading ID" as an upload starts, "unknown session"
# as it refuses one, "saved NAME" once a file is whole; ends when its standard input ends.
import hashlib
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse
import uuid

state, save, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
mode = sys.argv[4] if len(sys.argv) > 4 else ""
os.makedirs(state, exist_ok=True)
os.makedirs(save, exist_ok=True)
key, cert = os.path.join(state, "key.pem"), os.path.join(state, "cert.pem")
if not os.path.exists(cert):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "30", "-subj", "/CN=LocalSend User"],
                   check=True, capture_output=True)
fingerprint = hashlib.sha256(ssl.PEM_cert_to_DER_cert(open(cert).read())).hexdigest().upper()
info = {"alias": "Pocket Phone", "version": "2.1", "deviceModel": "Pixel", "deviceType": "mobile",
        "fingerprint": fingerprint, "port": port, "protocol": "https", "download": False}
lock = threading.Lock()
sessions = {}  # session ID -> {"files": {file ID: (token, name, size)}, "left": set of IDs}


def say(line):
    print(line, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=None):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_GET(self):
        if urllib.parse.urlsplit(self.path).path == "/api/localsend/v2/info":
            return self.answer(200, info)
        self.answer(404, {"message": "Not found"})

    def do_POST(self):
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        route = parts.path
        if route == "/api/localsend/v2/register":
            self.body()
            return self.answer(200, info)
        if route == "/api/localsend/v2/prepare-upload":
            request = json.loads(self.body() or b"{}")
            if mode == "decline":
                return self.answer(403, {"message": "Rejected"})
            with lock:
                if any(session["left"] for session in sessions.values()):
                    return self.answer(409, {"message": "Blocked by another session"})
                session_id = str(uuid.uuid4())
                files = {file_id: (uuid.uuid4().hex, entry["fileName"], entry["size"])
                         for file_id, entry in request["files"].items()}
                sessions[session_id] = {"files": files, "left": set(files)}
            return self.answer(200, {"sessionId": session_id,
                                     "files": {i: f[0] for i, f in files.items()}})
        if route == "/api/localsend/v2/upload":
            return self.upload(query)
        if route == "/api/localsend/v2/cancel":
            self.body()
            with lock:
                sessions.pop(query.get("sessionId"), None)
            return self.answer(200)
        self.body()
        self.answer(404, {"message": "Not found"})

    def upload(self, query):
        length = int(self.headers.get("Content-Length", "0"))
        with lock:
            session = sessions.get(query.get("sessionId"))
            entry = session["files"].get(query.get("fileId")) if session else None
        if session is None:
            self.rfile.read(length)
            say("unknown session")
            return self.answer(404, {"message": "session not found"})
        if entry is None or entry[0] != query.get("token"):
            self.rfile.read(length)
            return self.answer(403, {"message": "Invalid token or IP address"})
        say("uploading " + query["fileId"])
        if mode == "hold":
            self.rfile.read(1)
            threading.Event().wait()
        _, name, size = entry
        target = os.path.join(save, os.path.basename(name))
        with open(target + ".part", "wb") as out:
            left = length
            while left > 0:
                block = self.rfile.read(min(left, 1 << 20))
                if not block:
                    return
                out.write(block)
                left -= len(block)
        os.replace(target + ".part", target)
        with lock:
            session["left"].discard(query["fileId"])
        say("saved " + os.path.basename(name))
        self.answer(200)


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
say("listening %d" % port)
sys.stdin.read()
server.shutdown()
