# A loopback HTTP server for the shell-level tests: prints its port, then
# serves /s203 (a 203 with a small body), /icon.png (a small PNG), /tone.wav
# (a short WAV, recording the user agent it was asked with in /agent),
# /hang (accepts and never answers) and answers 404 to anything else.
import http.server
import struct
import sys
import time

last_agent = ""


def wav_tone():
    samples = bytes(128 + (32 if (i // 20) % 2 else -32) for i in range(8000))
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt "
    header += struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", len(samples))
    return header + samples


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        global last_agent
        content_type = "application/octet-stream"
        if self.path == "/hang":
            time.sleep(120)
            return
        if self.path == "/tone.wav":
            last_agent = self.headers.get("User-Agent", "")
            body = wav_tone()
            content_type = "audio/wav"
            self.send_response(200)
        elif self.path == "/agent":
            body = last_agent.encode()
            content_type = "text/plain"
            self.send_response(200)
        elif self.path.startswith("/s203"):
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
