#!/usr/bin/env python3
"""A control-socket client written apart from the application: sends one request line and
prints every byte that comes back until the application closes the connection."""
import socket
import sys

path, request = sys.argv[1], sys.argv[2]
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.settimeout(30)
client.connect(path)
client.sendall(request.encode() + b"\n")
received = b""
try:
    while True:
        chunk = client.recv(65536)
        if not chunk:
            break
        received += chunk
except (ConnectionResetError, socket.timeout):
    pass
sys.stdout.write(received.decode())
