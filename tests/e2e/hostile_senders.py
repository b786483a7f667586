# Senders that do not play by the rules, against a receiver on a loopback HTTPS port. Each
# mode sets its attack up, prints {"ready": ...}, keeps it going until standard input ends,
# then prints {"ended": ...} with what the server did to it.
#
# Usage: hostile_senders.py MODE PORT [COUNT]
#   replace      sends files named like ones already in the folder ("kept.txt", "./kept.txt")
#   trickle      prepare-upload announcing one 10 GB file, then its upload at 1 byte a second
#   slow-bodies  COUNT connections whose prepare-upload and register bodies come at 1 byte a
#                second
import http.client
import json
import select
import socket
import ssl
import sys
import threading
import time

mode, port = sys.argv[1], int(sys.argv[2])
count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
info = {"alias": "Hostile", "version": "2.1", "deviceModel": "Linux", "deviceType": "desktop",
        "fingerprint": "hostile-sender", "port": 53317, "protocol": "https", "download": False}


def say(value):
    print(json.dumps(value), flush=True)


def tls_socket():
    raw = socket.create_connection(("127.0.0.1", port), timeout=30)
    return context.wrap_socket(raw)


def input_ended(seconds):
    ready, _, _ = select.select([sys.stdin], [], [], seconds)
    return bool(ready) and sys.stdin.read(1) == ""


def trickle(conn, head):
    """Sends the head, then a byte a second; the number of bytes sent when the server
    closed the connection, or None when the attack was called off first."""
    conn.sendall(head)
    sent = 0
    while not input_ended(1):
        try:
            conn.sendall(b"x")
            sent += 1
        except OSError:
            return sent
    return None


def request(connection, path, body, content_type):
    connection.request("POST", path, body=body, headers={"Content-Type": content_type})
    response = connection.getresponse()
    return response.status, response.read()


if mode == "replace":
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
    names = {"a": "kept.txt", "b": "./kept.txt"}
    files = {key: {"id": key, "fileName": name, "size": 8, "fileType": "text/plain"}
             for key, name in names.items()}
    status, body = request(connection, "/api/localsend/v2/prepare-upload",
                           json.dumps({"info": info, "files": files}), "application/json")
    statuses = [status]
    if status == 200:
        session = json.loads(body)
        for key in names:
            statuses.append(request(connection, "/api/localsend/v2/upload?sessionId=%s&fileId=%s"
                                    "&token=%s" % (session["sessionId"], key,
                                                   session["files"][key]),
                                    b"replaced", "application/octet-stream")[0])
    say({"ready": statuses})
    while not input_ended(1):
        pass
    say({"ended": "called off"})

elif mode == "trickle":
    size = 10 * 1024 ** 3
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
    files = {"huge": {"id": "huge", "fileName": "huge.bin", "size": size,
                      "fileType": "application/octet-stream"}}
    connection.request("POST", "/api/localsend/v2/prepare-upload",
                       body=json.dumps({"info": info, "files": files}),
                       headers={"Content-Type": "application/json"})
    response = connection.getresponse()
    session = json.loads(response.read() or b"{}")
    say({"ready": response.status})
    target = "/api/localsend/v2/upload?sessionId=%s&fileId=huge&token=%s" % (
        session.get("sessionId", ""), session.get("files", {}).get("huge", ""))
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
            % (target, size)).encode()
    sent = trickle(tls_socket(), head)
    say({"ended": "called off" if sent is None else "closed by the receiver"})

elif mode == "slow-bodies":
    connections = []
    for i in range(count):
        conn = tls_socket()
        route = "/api/localsend/v2/prepare-upload" if i % 2 == 0 else "/api/localsend/v2/register"
        conn.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 60000\r\n\r\n{" % route).encode())
        connections.append(conn)
    say({"ready": len(connections)})
    closed = [0]
    lock = threading.Lock()

    def keep_trickling(conn):
        while not stop.is_set():
            try:
                conn.sendall(b" ")
            except OSError:
                with lock:
                    closed[0] += 1
                return
            stop.wait(1)

    stop = threading.Event()
    threads = [threading.Thread(target=keep_trickling, args=(c,)) for c in connections]
    for thread in threads:
        thread.start()
    while not input_ended(1):
        pass
    stop.set()
    for thread in threads:
        thread.join()
    say({"ended": closed[0]})
else:
    sys.exit("unknown mode " + mode)
