# A LocalSend v2 sender written from the public protocol, for the receiver's loopback tests.
# It knows nothing of the extension unless a plan gives it extension blocks: prepare-upload,
# then one POST /api/localsend/v2/upload?sessionId&fileId&token per file, over one keep-alive
# connection where the server allows it.
#
# Usage: localsend_sender.py SCHEME PORT PLAN.json; prints one JSON line per step. An upload
# step may give a "rate" in bytes a second.
import hashlib
import http.client
import json
import os
import ssl
import sys
import time

scheme, port, plan_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
plan = json.load(open(plan_path))


def connect():
    if scheme == "https":
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=300,
                                           blocksize=1 << 20)
    return http.client.HTTPConnection("127.0.0.1", port, timeout=300, blocksize=1 << 20)


connection = connect()


def call(path, body=b"", length=None):
    global connection
    headers = {"Content-Type": "application/json" if path.endswith("prepare-upload") or "pin=" in path
               else "application/octet-stream"}
    if length is not None:
        headers["Content-Length"] = str(length)
    try:
        connection.request("POST", path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
    except (ConnectionError, http.client.HTTPException):
        connection.close()
        connection = connect()
        return 0, ""
    if response.getheader("Connection", "").lower() == "close":
        connection.close()
        connection = connect()
    return response.status, data.decode()


info = {"alias": "Python sender", "version": "2.1", "deviceModel": "Linux", "deviceType": "desktop",
        "fingerprint": plan.get("fingerprint", "python-sender"), "port": 53317, "protocol": scheme,
        "download": False}
if "tidewick" in plan:
    info["tidewick"] = plan["tidewick"]

# A plan may continue a session an earlier run opened.
session = plan.get("session", {})
for step in plan["steps"]:
    kind = step["kind"]
    if kind == "prepare":
        files = {}
        for entry in step["files"]:
            size = entry["size"] if "size" in entry else os.path.getsize(entry["path"])
            announced = {"id": entry["id"], "fileName": entry["name"], "size": size,
                         "fileType": entry.get("type", "application/octet-stream")}
            for key in ("preview", "sha256", "tidewick"):
                if key in entry:
                    announced[key] = entry[key]
            if entry.get("hash"):
                digest = hashlib.sha256()
                with open(entry["path"], "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                announced["sha256"] = digest.hexdigest()
            files[entry["id"]] = announced
        query = "?pin=" + step["pin"] if "pin" in step else ""
        status, body = call("/api/localsend/v2/prepare-upload" + query,
                            json.dumps({"info": info, "files": files}).encode())
        if status == 200:
            session = json.loads(body)
        print(json.dumps({"status": status, "body": body}), flush=True)
    elif kind == "upload":
        token = step.get("token", session.get("files", {}).get(step["id"], ""))
        path = "/api/localsend/v2/upload?sessionId=%s&fileId=%s&token=%s" % (
            session.get("sessionId", ""), step["id"], token)
        size = os.path.getsize(step["path"])
        extra = step.get("extra", 0)
        with open(step["path"], "rb") as f:
            if "rate" in step:
                # A slow but steady link: the body goes out at "rate" bytes a second.
                def paced(rate=step["rate"]):
                    while True:
                        block = f.read(max(rate // 20, 1))
                        if not block:
                            return
                        yield block
                        time.sleep(0.05)
                status, body = call(path, paced(), size)
            elif extra == 0 and step.get("cut", 0) == 0:
                status, body = call(path, f, size)
            else:
                data = f.read()[:size - step.get("cut", 0)] + b"x" * extra
                status, body = call(path, data, len(data))
        print(json.dumps({"status": status, "body": body}), flush=True)
    elif kind == "uploads":
        # Every listed file, one request each; one summary line.
        statuses = {}
        for entry in step["files"]:
            path = "/api/localsend/v2/upload?sessionId=%s&fileId=%s&token=%s" % (
                session["sessionId"], entry["id"], session["files"][entry["id"]])
            with open(entry["path"], "rb") as f:
                status, _ = call(path, f, os.path.getsize(entry["path"]))
            statuses[str(status)] = statuses.get(str(status), 0) + 1
        print(json.dumps({"statuses": statuses}), flush=True)
    elif kind == "session":
        print(json.dumps(session), flush=True)
    elif kind == "partial":
        # A sender that dies mid-body: the head announces the whole range, part of it follows.
        import socket
        raw = socket.create_connection(("127.0.0.1", port))
        if scheme == "https":
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            raw = context.wrap_socket(raw)
        # Without an "offset" the request is a plain whole-file upload.
        path = "/api/localsend/v2/upload?sessionId=%s&fileId=%s&token=%s" % (
            session["sessionId"], step["id"], session["files"][step["id"]])
        if "offset" in step:
            path += "&offset=%d" % step["offset"]
        with open(step["path"], "rb") as f:
            f.seek(step.get("offset", 0))
            data = f.read(step["length"])
        raw.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
                     % (path, step["length"])).encode())
        raw.sendall(data[:step["send"]])
        # Closing with the server's unread records (session tickets) pending would reset the
        # connection and throw away bytes the server has not read yet: end the sending half and
        # read until the server closes.
        raw.shutdown(socket.SHUT_WR)
        raw.settimeout(60)
        try:
            while raw.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass
        raw.close()
        print(json.dumps({"sent": step["send"]}), flush=True)
