"""Executes of window.getState through the real program's loopback command
server, paced under its rate limit on one keep-alive connection.

  local_command_execute.py run VELNOR PORT CALLS OUT_FILE
      starts VELNOR (its profile comes from the environment), waits for the
      main window's catalogue push, sends CALLS executes one per 110 ms and
      GETs of /api/health between them, and writes one line per request to
      OUT_FILE: "execute MS" or "health MS".
  local_command_execute.py summary IPC_MS IDLE_IPC_MS LABEL=FILE...
      prints p50 and p99 of each build's executes (all its rounds together),
      its health round trip, and p50 against the IPC round trips given: back
      to back (the goal's measure) and started by the host after an idle
      pause like the executes'.

The client speaks HTTP/1.1 on a plain socket (request out in one write,
answer read by its Content-Length): http.client's header parsing alone cost
0.37 ms of each round trip, which is the client's time, not the server's."""
import json
import socket
import subprocess
import sys
import time

PACE_S = 0.11  # at most 10 a second: the server's rate limit


class KeepAliveClient:
    def __init__(self, port, timeout):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b''

    def request(self, method, path, body=b''):
        head = f'{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n'
        if method == 'POST':
            head += f'Content-Type: application/json\r\nContent-Length: {len(body)}\r\n'
        self.sock.sendall(head.encode() + b'\r\n' + body)
        while b'\r\n\r\n' not in self.buffer:
            self._receive()
        head, _, self.buffer = self.buffer.partition(b'\r\n\r\n')
        lines = head.decode('latin-1').split('\r\n')
        status = int(lines[0].split(' ')[1])
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(':')
            if name.strip().lower() == 'content-length':
                length = int(value)
        while len(self.buffer) < length:
            self._receive()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return status, body

    def _receive(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise OSError('the server closed the connection')
        self.buffer += chunk


def wait_for_catalogue(port):
    deadline = time.time() + 120
    while True:
        try:
            status, body = KeepAliveClient(port, 5).request('GET', '/api/health')
            if status == 200 and json.loads(body)['commandCount'] > 1:
                return
        except (OSError, ValueError, KeyError):
            pass
        if time.time() > deadline:
            sys.exit('the main window did not push its commands')
        time.sleep(0.2)


def run(velnor, port, calls, out_file):
    program = subprocess.Popen([velnor], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_catalogue(port)
        client = KeepAliveClient(port, 60)
        lines = []
        for i in range(calls):
            start = time.perf_counter()
            status, _ = client.request('POST', '/api/commands/window.getState/execute', b'{}')
            elapsed = time.perf_counter() - start
            if status != 200:
                sys.exit(f'execute {i} answered {status}')
            lines.append(f'execute {elapsed * 1000:.4f}')
            # Health is outside the rate limit: the HTTP-only round trip, paced alike.
            time.sleep(PACE_S / 2)
            start = time.perf_counter()
            client.request('GET', '/api/health')
            lines.append(f'health {(time.perf_counter() - start) * 1000:.4f}')
            time.sleep(max(0.0, PACE_S / 2 - elapsed))
        with open(out_file, 'a') as out:
            out.write('\n'.join(lines) + '\n')
    finally:
        program.terminate()
        program.wait(timeout=30)


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p))]


def summary(ipc_ms, idle_ipc_ms, labelled_files):
    for labelled in labelled_files:
        label, _, path = labelled.partition('=')
        values = {'execute': [], 'health': []}
        with open(path) as f:
            for line in f:
                kind, ms = line.split()
                values[kind].append(float(ms))
        executes = sorted(values['execute'])
        health = sorted(values['health'])
        p50 = percentile(executes, 0.5)
        print(f'{label}: window.getState executes n={len(executes)} p50={p50:.3f} ms '
              f'p99={percentile(executes, 0.99):.3f} ms; health p50={percentile(health, 0.5):.3f} ms; '
              f'p50 / IPC round trip ({ipc_ms:.3f} ms) = {p50 / ipc_ms:.2f}x, '
              f'/ after idle ({idle_ipc_ms:.3f} ms) = {p50 / idle_ipc_ms:.2f}x')
    print('goals: p50 <= 3x the IPC round trip, p99 <= 10 ms')


if __name__ == '__main__':
    if sys.argv[1] == 'run':
        run(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        summary(float(sys.argv[2]), float(sys.argv[3]), sys.argv[4:])
