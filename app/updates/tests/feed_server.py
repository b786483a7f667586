#!/usr/bin/env python3
"""A local HTTPS (or plain HTTP) file server for the updater's tests.

Serves the files of a folder on 127.0.0.1 at a free port, which it prints first. Logs every
request path to stdout. Stops when its standard input closes. "/drip" answers with a long body
that comes one byte every tenth of a second, for as long as the client reads.
"""
import http.server
import ssl
import sys
import threading
import time


def main():
    folder, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, format, *args):
            print("GET " + self.path, flush=True)

        def do_GET(self):
            if self.path != "/drip":
                return super().do_GET()
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"<")
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass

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
