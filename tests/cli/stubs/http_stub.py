# A loopback HTTP server for the shell-level tests: prints its port, then
# serves /s203 (a 203 with a small body), /icon.png (a small PNG) and
# answers 404 to anything else.
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        content_type = "application/octet-stream"
        if self.path.startswith("/s203"):
            body = b"served bytes"
            self.send_response(203, "Whatever The Server Says")
        elif self.path == "/icon.png":
            body = b"\x89PNG\r\n\x1a\nicon"
            content_type = "image/png"
            self.send_response(200)
        else:
            body = b"missing"
            self.send_response(404)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()
