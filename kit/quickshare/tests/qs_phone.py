#!/usr/bin/env python3
"""A Quick Share phone for the end-to-end tests, in both directions.

Written from the public description of the wire format, with its own protobuf encoding and
Python's `cryptography`; it reuses only the independent UKEY2 helpers of ukey2_peer.py. It
reports what it sees as JSON lines on standard output.

usage: qs_phone.py send|receive|hostile CONFIG_JSON
"""

import base64
import hashlib
import json
import os
import socket
import struct
import sys
import time

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ukey2_peer import (Connection, bfield, client_hello, derive, hkdf, open_sealed,  # noqa: E402
                        own_record, parse, parse_all, pin, read_point, seal, server_hello,
                        session_keys, vfield)

CHUNK = 524288


def report(**values):
    print(json.dumps(values), flush=True)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def signed(value):
    return value - (1 << 64) if value >= (1 << 63) else value


# --- frames

def offline(kind, field=None, body=b""):
    v1 = vfield(1, kind)
    if field is not None:
        v1 += bfield(field, body)
    return vfield(1, 1) + bfield(2, v1)


def connection_request(endpoint_id, name, info):
    body = bfield(1, endpoint_id.encode()) + bfield(2, name.encode()) + vfield(5, 5) + bfield(6, info)
    return offline(1, 2, body)


def connection_response():
    return offline(2, 3, vfield(1, 0) + vfield(3, 1) + bfield(4, vfield(1, 1)))


def payload_frame(pid, ptype, total, flags, offset, body, name=None):
    header = vfield(1, pid) + vfield(2, ptype) + vfield(3, total) + vfield(4, 0)
    if name is not None:
        header += bfield(5, name.encode())
    chunk = vfield(1, flags) + vfield(2, offset)
    if body:
        chunk += bfield(3, body)
    return offline(3, 4, vfield(1, 1) + bfield(2, header) + bfield(3, chunk))


# A sharing frame wraps its body the same way as an offline frame.
sharing = offline


def endpoint_info(device_type, name, records=(), hidden=False):
    flags = (device_type << 1) | (0x10 if hidden else 0)
    out = bytes([flags]) + os.urandom(16)
    if not hidden:
        raw = name.encode()
        out += bytes([len(raw)]) + raw
    for kind, value in records:
        out += bytes([kind, len(value)]) + value
    return out


class Link(Connection):
    raw_send = Connection.send
    raw_receive = Connection.receive

    def __init__(self, sock):
        super().__init__(sock)
        self.keys = None
        self.send_seq = 0
        self.recv_seq = 0
        self.pending = {}

    def send(self, frame):
        if self.keys is None:
            self.raw_send(frame)
            return
        self.send_seq += 1
        self.raw_send(seal(self.keys, frame, self.send_seq))

    def send_sharing(self, frame):
        pid = int.from_bytes(os.urandom(8), "big") & ((1 << 63) - 1) or 1
        self.send(payload_frame(pid, 1, len(frame), 0, 0, frame))
        self.send(payload_frame(pid, 1, len(frame), 1, len(frame), b""))

    def receive_offline(self):
        data = self.raw_receive()
        if self.keys is None:
            return parse(parse(data)[2])
        payload, sequence = open_sealed(self.keys, data)
        self.recv_seq += 1
        if sequence != self.recv_seq:
            raise ValueError("sequence %d, expected %d" % (sequence, self.recv_seq))
        return parse(parse(payload)[2])

    def next_event(self):
        """("sharing", v1 fields) | ("file", header, chunk) | ("bytes", id, data) | ("disconnect",)"""
        while True:
            frame = self.receive_offline()
            kind = frame.get(1)
            if kind == 5:
                if not parse(frame.get(6, b"")).get(1, 0):
                    try:
                        self.send(offline(5, 6, vfield(1, 1)))
                    except OSError:
                        pass  # the other side may already have closed; read what it sent
                continue
            if kind == 6:
                return ("disconnect",)
            if kind != 3:
                continue
            transfer = parse(frame[4])
            header = parse(transfer[2])
            chunk = parse(transfer.get(3, b""))
            pid = signed(header[1])
            if header.get(2) == 2:
                return ("file", header, chunk)
            data = self.pending.pop(pid, b"") + chunk.get(3, b"")
            if chunk.get(1, 0) & 1:
                if pid in self.texts:
                    return ("bytes", pid, data)
                return ("sharing", parse(parse(data)[2]))
            self.pending[pid] = data

    texts = set()


def handshake_client(link, name):
    private_key = ec.generate_private_key(ec.SECP256R1())
    client_init, finished = client_hello(own_record(private_key))
    link.raw_send(connection_request("PHN1", name, endpoint_info(1, name)))
    link.raw_send(client_init)
    server_init = link.raw_receive()
    outer = parse(server_init)
    if outer[1] != 3:
        raise ValueError("no server init")
    link.raw_send(finished)
    auth, next_secret = derive(private_key, read_point(parse(outer[2])[4]), client_init, server_init)
    response = parse(parse(link.raw_receive())[2])
    if response.get(1) != 2:
        raise ValueError("no connection response")
    link.raw_send(connection_response())
    link.keys = session_keys(next_secret, is_server=False)
    return auth


def handshake_server(link):
    private_key = ec.generate_private_key(ec.SECP256R1())
    request = parse(parse(link.raw_receive())[2])
    if request.get(1) != 1:
        raise ValueError("no connection request")
    client_init = link.raw_receive()
    init = parse(parse(client_init)[2])
    commitment = parse(init[3])
    server_init = server_hello(own_record(private_key))
    link.raw_send(server_init)
    finished = link.raw_receive()
    if hashlib.sha512(finished).digest() != commitment[2]:
        raise ValueError("commitment mismatch")
    client_record = parse(parse(finished)[2])[1]
    auth, next_secret = derive(private_key, read_point(client_record), client_init, server_init)
    link.raw_send(connection_response())
    response = parse(parse(link.raw_receive())[2])
    if response.get(1) != 2:
        raise ValueError("no connection response")
    link.keys = session_keys(next_secret, is_server=True)
    return auth


def paired_key_exchange(link, signature=None):
    encryption = bfield(1, os.urandom(72)) + bfield(2, os.urandom(6))
    if signature is not None:
        encryption += bfield(4, signature)
    link.send_sharing(sharing(3, 4, encryption))
    link.send_sharing(sharing(4, 5, vfield(1, 3)))


# --- phone -> us

def hold(link, config):
    """With "holdUntil" (a path): the download stays under way, the phone only saying it is
    there, until that file exists."""
    flag = config.get("holdUntil")
    if not flag or os.path.exists(flag):
        return
    report(event="holding")
    while not os.path.exists(flag):
        link.send(offline(5, 6, vfield(1, 1)))
        time.sleep(0.5)


def run_send(config):
    sock = socket.create_connection(("127.0.0.1", config["port"]),
                                    source_address=(config.get("source", "127.0.0.1"), 0))
    sock.settimeout(config.get("timeout", 30))
    link = Link(sock)
    auth = handshake_client(link, config.get("name", "Pixel"))
    report(event="pin", pin=pin(auth))
    paired_key_exchange(link)
    files = []
    intro = b""
    paths = list(config.get("files", []))
    if "folder" in config:
        paths += [os.path.join(config["folder"], name) for name in sorted(os.listdir(config["folder"]))]
    for index, path in enumerate(paths):
        size = os.path.getsize(path)
        pid = 1000 + index
        name = config.get("names", {}).get(path, os.path.basename(path))
        files.append((pid, path, size, name))
        meta = (bfield(1, name.encode()) + vfield(2, 0) + vfield(3, pid) + vfield(4, size)
                + bfield(5, b"application/octet-stream") + vfield(6, 5000 + index))
        intro += bfield(1, meta)
    texts = []
    for index, text in enumerate(config.get("texts", [])):
        raw = text.encode()
        pid = 2000 + index
        texts.append((pid, raw))
        Link.texts.add(pid)
        intro += bfield(2, bfield(2, b"Text") + vfield(3, 1) + vfield(4, pid) + vfield(5, len(raw)) + vfield(6, 7000 + index))
    link.send_sharing(sharing(1, 2, intro))
    report(event="introduced")
    while True:
        event = link.next_event()
        if event[0] == "disconnect":
            report(event="disconnected")
            return
        if event[0] == "sharing" and event[1].get(1) == 2:
            status = parse(event[1][3]).get(1, 0)
            report(event="response", status=status)
            break
    if status != 1:
        return
    for pid, raw in texts:
        link.send(payload_frame(pid, 1, len(raw), 0, 0, raw))
        link.send(payload_frame(pid, 1, len(raw), 1, len(raw), b""))
    for pid, path, size, name in files:
        offset = 0
        with open(path, "rb") as source:
            while True:
                body = source.read(config.get("chunk", CHUNK))
                if not body:
                    break
                link.send(payload_frame(pid, 2, size, 0, offset, body, name))
                offset += len(body)
                hold(link, config)
        link.send(payload_frame(pid, 2, size, 1, offset, b"", name))
    report(event="sent")
    if config.get("stay"):
        try:
            while link.next_event()[0] != "disconnect":
                pass
            report(event="disconnected")
        except EOFError:
            report(event="closed")
        return
    link.send(offline(6, 7, b""))
    close_gracefully(sock)


def close_gracefully(sock, timeout=60):
    """Ends the link as a phone's network stack does: no more writes, then what the other side
    still says read and dropped until it closes its end. A socket closed with bytes unread sends a
    reset, which throws away what it had not yet delivered: the last chunks of a file that a busy
    receiver had not read yet."""
    try:
        sock.shutdown(socket.SHUT_WR)
        sock.settimeout(timeout)
        while sock.recv(65536):
            pass
    except OSError:
        pass
    sock.close()


# --- us -> phone, after scanning our QR code

def qr_record(config):
    key_data = unb64url(config["keyData"])
    if config["mode"] == "wrong":
        key_data = b"\x00\x00\x02" + os.urandom(32)
    token = hkdf(key_data, b"", b"advertisingContext", 16)
    name_key = hkdf(key_data, b"", b"encryptionKey", 16)
    if config["mode"] == "name":
        nonce = os.urandom(12)
        return nonce + AESGCM(name_key).encrypt(nonce, config["hiddenName"].encode(), token), True
    return token, False


def run_receive(config):
    record, hidden = qr_record(config)
    info = endpoint_info(1, config.get("name", "Pixel"), [(1, record)], hidden=hidden)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind((config.get("bind", "127.0.0.1"), 0))
    server.listen(1)
    endpoint_id = b"QRPH"
    instance = b64url(b"\x23" + endpoint_id + b"\xfc\x9f\x5e\x00\x00")
    report(port=server.getsockname()[1], instance=instance, txt="n=" + b64url(info))
    server.settimeout(config.get("acceptTimeout", 30))
    try:
        sock, _ = server.accept()
    except socket.timeout:
        report(event="unused")
        return
    sock.settimeout(30)
    link = Link(sock)
    auth = handshake_server(link)
    report(event="pin", pin=pin(auth))
    key_data = unb64url(config["keyData"])
    verifier = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key_data[2:])
    signature_ok = False
    out_dir = config["outDir"]
    received = {}
    while True:
        event = link.next_event()
        if event[0] == "disconnect":
            break
        if event[0] == "file":
            header, chunk = event[1], event[2]
            pid = signed(header[1])
            name, size, file = received[pid]
            if chunk.get(2, 0) != file.tell():
                raise ValueError("chunk at %d, expected %d" % (chunk.get(2, 0), file.tell()))
            file.write(chunk.get(3, b""))
            if chunk.get(1, 0) & 1:
                file.close()
            continue
        v1 = event[1]
        kind = v1.get(1)
        if kind == 3:
            encryption = parse(v1[4])
            data = encryption.get(4)
            if data is not None and len(data) == 64:
                try:
                    verifier.verify(encode_dss_signature(int.from_bytes(data[:32], "big"),
                                                         int.from_bytes(data[32:], "big")),
                                    auth, ec.ECDSA(hashes.SHA256()))
                    signature_ok = True
                except InvalidSignature:
                    pass
            report(event="signature", ok=signature_ok)
            paired_key_exchange(link)
        elif kind == 1:
            intro = parse_all(v1[2])
            for meta in intro.get(1, []):
                fields = parse(meta)
                name = fields[1].decode()
                path = os.path.join(out_dir, os.path.basename(name))
                received[signed(fields[3])] = (name, fields[4], open(path, "wb"))
            report(event="introduction", files=[r[0] for r in received.values()])
            link.send_sharing(sharing(2, 3, vfield(1, 1 if signature_ok else 2)))
    sums = {}
    for pid, (name, size, file) in received.items():
        file.close()
        with open(os.path.join(out_dir, name), "rb") as done:
            sums[name] = hashlib.sha256(done.read()).hexdigest()
    report(event="done", sha256=sums)


# --- a peer that tries to make us hold memory

def run_hostile(config):
    sock = socket.create_connection(("127.0.0.1", config["port"]),
                                    source_address=(config.get("source", "127.0.0.1"), 0))
    sock.settimeout(30)
    link = Link(sock)
    if config["kind"] == "bigframe":
        # A whole 16 MiB frame announced and all but one byte sent.
        link.sock.sendall(struct.pack(">I", 16777216) + b"\0" * 16777215)
        report(event="sent")
        try:
            while sock.recv(65536):
                pass
        except (OSError, socket.timeout):
            pass
        report(event="closed")
        return
    if config["kind"] == "trickle":
        run_trickle(link, config)
        return
    handshake_client(link, "Hostile")
    sent = 0
    try:
        for round_ in range(64):
            for pid in range(1, 17):
                link.send(payload_frame(pid, 1, 8388608, 0, 0, b"\x41" * 1048576))
                sent += 1048576
    except OSError:
        pass
    report(event="closed", sent=sent)


def run_trickle(link, config):
    """Finishes the handshake, then starts a frame of `frame` bytes (none when 0) and sends one
    more byte of it after every `every` keep-alives from us: our keep-alives are its clock, so
    it follows the test's time. Reports what it saw once we end the connection."""
    handshake_client(link, "Trickle")
    # Our first sealed frame: we have read all of its handshake, so its last byte is behind us.
    while link.receive_offline().get(1) != 3:
        pass
    report(event="pin")
    frame = config.get("frame", 0)
    if frame:
        link.sock.sendall(struct.pack(">I", frame) + b"\0")
    report(event="started")
    keepalives = trickled = 0
    try:
        while True:
            kind = link.receive_offline().get(1)
            if kind == 6:
                break
            if kind != 5:
                continue
            keepalives += 1
            if frame and keepalives % config.get("every", 5) == 0:
                link.sock.sendall(b"\0")
                trickled += 1
    except (EOFError, OSError):
        pass
    report(event="closed", keepalives=keepalives, trickled=trickled)


def main():
    mode, config = sys.argv[1], json.loads(sys.argv[2])
    try:
        {"send": run_send, "receive": run_receive, "hostile": run_hostile}[mode](config)
    except Exception as error:  # reported to the test rather than lost on stderr
        report(event="error", error="%s: %s" % (type(error).__name__, error))


if __name__ == "__main__":
    main()
