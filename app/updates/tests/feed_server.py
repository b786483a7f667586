#!/usr/bin/env python3
"""A local HTTPS (or plain HTTP) file server for the updater's tests.

Serves the files of a folder on 127.0.0.1 at a free port, which it prints first. Logs every
request path to stdout. Stops when its standard input closes.
"""
import http.server
import ssl
import sys
import threading


def main():
    folder, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, format, *args):
            print("GET " + self.path, flush=True)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if cert != "-":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
