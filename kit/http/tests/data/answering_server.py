# Answers one request per path on 127.0.0.1 and exits: /length with Content-Length, /chunked
# with chunked coding, /close with a body that runs to the end of the connection.
# Prints the port first. Usage: answering_server.py REQUESTS
import http.server
import sys

BODY = ("Grüße /" + "x" * 3000).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/length":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY)
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(BODY), 1000):
                piece = BODY[start:start + 1000]
                self.wfile.write(b"%x;n=1\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\nX-Trailer: yes\r\n\r\n")
        else:
            self.protocol_version = "HTTP/1.0"
            self.send_response(201)
            self.end_headers()
            self.wfile.write(BODY)
            self.close_connection = True
        self.wfile.flush()


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
for _ in range(int(sys.argv[1])):
    server.handle_request()
