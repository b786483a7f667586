#!/usr/bin/env python3
"""A LocalSend v2 sender from the public protocol: sends one file, or one text message, to
https://HOST:PORT. Prints the HTTP status of each step."""
import hashlib
import json
import os
import ssl
import sys
import urllib.request

host, port, kind, payload = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
base = f"https://{host}:{port}/api/localsend/v2"
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
info = {"alias": "Python Phone", "version": "2.1", "deviceModel": "Script",
        "deviceType": "mobile", "fingerprint": "python-sender-fingerprint", "port": 53317,
        "protocol": "https", "download": False}


def post(path, body, content_type="application/json"):
    request = urllib.request.Request(base + path, data=body, method="POST",
                                     headers={"Content-Type": content_type})
    with urllib.request.urlopen(request, context=context, timeout=30) as answer:
        return answer.status, answer.read()


if kind == "text":
    data = payload.encode()
    files = {"t1": {"id": "t1", "fileName": "message.txt", "size": len(data),
                    "fileType": "text/plain", "preview": payload}}
else:
    data = open(payload, "rb").read()
    files = {"f1": {"id": "f1", "fileName": os.path.basename(payload), "size": len(data),
                    "fileType": "application/octet-stream",
                    "sha256": hashlib.sha256(data).hexdigest()}}
status, body = post("/prepare-upload", json.dumps({"info": info, "files": files}).encode())
print("prepare", status)
if status == 200:
    answer = json.loads(body)
    for file_id, token in answer["files"].items():
        query = f"?sessionId={answer['sessionId']}&fileId={file_id}&token={token}"
        status, _ = post("/upload" + query, data, "application/octet-stream")
        print("upload", status)
