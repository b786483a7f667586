#!/usr/bin/env python3
"""Waits for the LocalSend announcement (224.0.0.167, "announce": true) of one device.

Prints "ready" once it has joined the group, then the first announcement whose alias is ALIAS as
one line of JSON, and ends; or ends after TIMEOUT seconds without it.

usage: announcement_listener.py ALIAS PORT TIMEOUT
"""

import json
import socket
import struct
import sys
import time

GROUP = "224.0.0.167"

alias, port, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])

listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("", port))
membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0"))
listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
print("ready", flush=True)

deadline = time.monotonic() + timeout
while (left := deadline - time.monotonic()) > 0:
    listener.settimeout(left)
    try:
        data, _ = listener.recvfrom(65536)
    except socket.timeout:
        break
    try:
        info = json.loads(data)
    except ValueError:
        continue
    if isinstance(info, dict) and info.get("alias") == alias and info.get("announce") is True:
        print(json.dumps(info, sort_keys=True), flush=True)
        break
