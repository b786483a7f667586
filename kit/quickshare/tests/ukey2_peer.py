#!/usr/bin/env python3
"""An independent UKEY2 and D2D peer for the interoperability tests.

Written from the protocol description with its own protobuf encoding and Python's
`cryptography`; it shares no code with the C++ side. It speaks over an inherited socket
descriptor with 4-byte big-endian length-prefixed frames and sends its findings as a last
frame of JSON.

usage: ukey2_peer.py client|server FD [normal|tamper-finished|off-curve|replay]
"""

import hashlib
import hmac
import json
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

NEXT_PROTOCOL = b"AES_256_CBC-HMAC_SHA256"


# --- protobuf wire format, just enough of it

def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def vfield(number, value):
    return varint(number << 3) + varint(value)


def bfield(number, data):
    return varint((number << 3) | 2) + varint(len(data)) + data


def parse_all(data):
    """Fields with every value kept, in order."""
    fields = {}
    at = 0

    def read_varint():
        nonlocal at
        shift = 0
        value = 0
        while True:
            byte = data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while at < len(data):
        tag = read_varint()
        number, wire = tag >> 3, tag & 7
        if wire == 0:
            value = read_varint()
        elif wire == 2:
            length = read_varint()
            value = data[at:at + length]
            at += length
        else:
            raise ValueError("wire type %d" % wire)
        fields.setdefault(number, []).append(value)
    return fields


def parse(data):
    """Fields with the last value of each, as a repeated scalar reads."""
    return {k: v[-1] for k, v in parse_all(data).items()}


# --- framing

class Connection:
    def __init__(self, sock):
        self.sock = sock

    def send(self, frame):
        self.sock.sendall(struct.pack(">I", len(frame)) + frame)

    def _exactly(self, count):
        out = b""
        while len(out) < count:
            chunk = self.sock.recv(count - len(out))
            if not chunk:
                raise EOFError("peer closed")
            out += chunk
        return out

    def receive(self):
        (length,) = struct.unpack(">I", self._exactly(4))
        return self._exactly(length)


# --- UKEY2

def coordinate(value):
    raw = value.to_bytes(32, "big")
    return b"\x00" + raw if raw[0] >= 0x80 else raw


def public_key_record(x_bytes, y_bytes):
    return vfield(1, 1) + bfield(2, bfield(1, x_bytes) + bfield(2, y_bytes))


def own_record(private_key):
    numbers = private_key.public_key().public_numbers()
    return public_key_record(coordinate(numbers.x), coordinate(numbers.y))


def read_point(record):
    fields = parse(record)
    assert fields[1] == 1
    point = parse(fields[2])
    x = point[1].lstrip(b"\x00").rjust(32, b"\x00")
    y = point[2].lstrip(b"\x00").rjust(32, b"\x00")
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b"\x04" + x + y)


def envelope(kind, data):
    return vfield(1, kind) + bfield(2, data)


def client_hello(record):
    """The client init and the finished message it commits to."""
    finished = envelope(4, bfield(1, record))
    commitment = bfield(3, vfield(1, 100) + bfield(2, hashlib.sha512(finished).digest()))
    client_init = envelope(2, vfield(1, 1) + bfield(2, os.urandom(32)) + commitment
                           + bfield(4, NEXT_PROTOCOL))
    return client_init, finished


def server_hello(record):
    return envelope(3, vfield(1, 1) + bfield(2, os.urandom(32)) + vfield(3, 100) + bfield(4, record))


def hkdf(key, salt, info, length=32):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(key)


def derive(private_key, peer_point, client_init, server_init):
    shared = hashlib.sha256(private_key.exchange(ec.ECDH(), peer_point)).digest()
    info = client_init + server_init
    return hkdf(shared, b"UKEY2 v1 auth", info), hkdf(shared, b"UKEY2 v1 next", info)


def pin(auth):
    value, multiplier = 0, 1
    for byte in auth:
        signed = byte - 256 if byte > 127 else byte
        total = value + signed * multiplier
        # The remainder truncates towards zero: its sign follows the dividend.
        value = (abs(total) % 9973) * (1 if total >= 0 else -1)
        multiplier = (multiplier * 31) % 9973
    return "%04d" % abs(value)


# --- D2D channel

def session_keys(next_secret, is_server):
    d2d = hashlib.sha256(b"D2D").digest()
    sm = hashlib.sha256(b"SecureMessage").digest()
    client = hkdf(next_secret, d2d, b"client")
    server = hkdf(next_secret, d2d, b"server")
    own, peer = (server, client) if is_server else (client, server)
    return {
        "encrypt": hkdf(own, sm, b"ENC:2"),
        "send_hmac": hkdf(own, sm, b"SIG:1"),
        "decrypt": hkdf(peer, sm, b"ENC:2"),
        "receive_hmac": hkdf(peer, sm, b"SIG:1"),
    }


def seal(keys, payload, sequence):
    message = bfield(1, payload) + vfield(2, sequence)
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(message) + padder.finalize()
    encryptor = Cipher(algorithms.AES(keys["encrypt"]), modes.CBC(iv)).encryptor()
    body = encryptor.update(padded) + encryptor.finalize()
    header = vfield(1, 1) + vfield(2, 2) + bfield(5, iv) + bfield(6, bytes([0x08, 0x0D, 0x10, 0x01]))
    header_and_body = bfield(1, header) + bfield(2, body)
    signature = hmac.new(keys["send_hmac"], header_and_body, hashlib.sha256).digest()
    return bfield(1, header_and_body) + bfield(2, signature)


def open_sealed(keys, data):
    fields = parse(data)
    header_and_body, signature = fields[1], fields[2]
    expected = hmac.new(keys["receive_hmac"], header_and_body, hashlib.sha256).digest()
    if not hmac.compare_digest(expected, signature):
        raise ValueError("bad signature")
    parts = parse(header_and_body)
    iv = parse(parts[1])[5]
    decryptor = Cipher(algorithms.AES(keys["decrypt"]), modes.CBC(iv)).decryptor()
    padded = decryptor.update(parts[2]) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    message = parse(unpadder.update(padded) + unpadder.finalize())
    return message.get(1, b""), message[2]


def record_for(private_key, mode):
    if mode == "off-curve":
        return public_key_record(b"\x00" * 31 + b"\x01", b"\x00" * 31 + b"\x01")
    return own_record(private_key)


def run_client(conn, mode):
    private_key = ec.generate_private_key(ec.SECP256R1())
    client_init, finished = client_hello(record_for(private_key, mode))
    conn.send(client_init)
    server_init = conn.receive()
    outer = parse(server_init)
    assert outer[1] == 3, "expected a server init"
    inner = parse(outer[2])
    assert inner[1] == 1 and inner[3] == 100
    if mode == "tamper-finished":
        finished = finished[:-1] + bytes([finished[-1] ^ 0x01])
    conn.send(finished)
    if mode in ("tamper-finished", "off-curve"):
        return {"sent": mode}
    auth, next_secret = derive(private_key, read_point(inner[4]), client_init, server_init)
    return exchange(conn, auth, next_secret, is_server=False, mode=mode)


def run_server(conn, mode):
    private_key = ec.generate_private_key(ec.SECP256R1())
    client_init = conn.receive()
    outer = parse(client_init)
    assert outer[1] == 2, "expected a client init"
    init = parse(outer[2])
    assert init[1] == 1 and init[4] == NEXT_PROTOCOL
    commitment = parse(init[3])
    assert commitment[1] == 100
    server_init = server_hello(record_for(private_key, mode))
    conn.send(server_init)
    if mode == "off-curve":
        return {"sent": mode}
    finished = conn.receive()
    assert hashlib.sha512(finished).digest() == commitment[2], "commitment mismatch"
    client_record = parse(parse(finished)[2])[1]
    auth, next_secret = derive(private_key, read_point(client_record), client_init, server_init)
    return exchange(conn, auth, next_secret, is_server=True, mode=mode)


def exchange(conn, auth, next_secret, is_server, mode):
    keys = session_keys(next_secret, is_server)
    first = seal(keys, b"sealed by python", 1)
    conn.send(first)
    if mode == "replay":
        conn.send(first)
        conn.send(seal(keys, b"after the replay", 2))
    payload, sequence = open_sealed(keys, conn.receive())
    return {
        "auth": auth.hex(),
        "next": next_secret.hex(),
        "pin": pin(auth),
        "opened": payload.decode(),
        "sequence": sequence,
    }


def main():
    role, fd = sys.argv[1], int(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else "normal"
    conn = Connection(socket.socket(fileno=fd))
    try:
        result = run_client(conn, mode) if role == "client" else run_server(conn, mode)
    except Exception as error:  # reported to the test rather than lost on stderr
        result = {"error": "%s: %s" % (type(error).__name__, error)}
    conn.send(json.dumps(result).encode())


if __name__ == "__main__":
    main()
