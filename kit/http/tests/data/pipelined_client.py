# Writes three requests formatted by http.client back to back on one socket (pipelined), then
# reads until the server closes. Usage: pipelined_client.py PORT
import http.client
import socket
import sys

port = int(sys.argv[1])


class Formatter(http.client.HTTPConnection):
    """Formats one request with http.client and keeps the bytes instead of sending them."""

    def __init__(self):
        super().__init__("127.0.0.1", port)
        self.captured = b""

    def connect(self):
        pass

    def send(self, data):
        if hasattr(data, "read"):
            data = data.read()
        self.captured += data


def formatted(method, path, body=None, headers=None, chunked=False):
    formatter = Formatter()
    formatter.request(method, path, body=body, headers=headers or {}, encode_chunked=chunked)
    return formatter.captured


wire = b"".join([
    formatted("GET", "/api/localsend/v2/info?fingerprint=ab%20c&x=1+2"),
    formatted("POST", "/api/localsend/v2/register", body=b'{"alias":"Py"}',
              headers={"Content-Type": "application/json"}),
    formatted("POST", "/api/tidewick/v1/finish", body=iter([b"chunk-one;", b"", b"chunk-two"]),
              headers={"Transfer-Encoding": "chunked"}, chunked=True),
])
with socket.create_connection(("127.0.0.1", port)) as connection:
    connection.sendall(wire)
    while connection.recv(65536):
        pass
