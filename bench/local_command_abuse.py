#!/usr/bin/env python3
"""The loopback command server while other local programs misbehave.

Starts `velnor-invoke --serve` over a fresh profile under a low descriptor
limit and measures a client with the token (paced executes) unloaded, then
beside: idle connections beyond the limit, clients whose header block never
ends, and a flood without the token. Prints the token client's p50/p99 of
both runs and their ratio, the 429s it got, whether the slow clients were
closed, the server's CPU while the idle connections stay open, and the
answer to a foreign Host. Every connection goes to 127.0.0.1; every loop is
bounded in count and time.

  bench/local_command_abuse.py [BUILD_DIR] [--idle N] [--fd-limit N] [--paced N]
"""
import argparse
import http.client
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, token=None, host=None, timeout=10):
    """(status, seconds) of one request on its own connection; status 0 when it failed."""
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection(HOST, port, timeout=timeout)
        if host:
            conn.putrequest(method, path, skip_host=True)
            conn.putheader("Host", host)
            for k, v in headers.items():
                conn.putheader(k, v)
            data = (body or "").encode()
            conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
        else:
            conn.request(method, path, body=body, headers=headers)
        status = conn.getresponse().status
        conn.close()
    except OSError:
        status = 0
    return status, time.monotonic() - start


def percentile(values, share):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def paced_executes(port, token, count, per_second):
    """Latencies (ms) and statuses of `count` executes sent `per_second` a second."""
    latencies, statuses = [], []
    start = time.monotonic()
    for i in range(count):
        due = start + i / per_second
        time.sleep(max(0.0, due - time.monotonic()))
        status, seconds = request(port, "POST", "/api/commands/window.getState/execute", '{"args":{"n":1}}', token)
        statuses.append(status)
        latencies.append(seconds * 1000)
    return latencies, statuses


def flood(port, stop, per_second, deadline):
    """Requests without the token, `per_second` a second, until told or the deadline."""
    sent = 0
    start = time.monotonic()
    while not stop.is_set() and time.monotonic() < deadline:
        due = start + sent / per_second
        time.sleep(max(0.0, due - time.monotonic()))
        path = "/api/commands" if sent % 2 else "/api/commands/window.getState/execute"
        request(port, "GET" if sent % 2 else "POST", path, None if sent % 2 else "{}", timeout=5)
        sent += 1
    return sent


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_health(port, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if request(port, "GET", "/api/health", timeout=2)[0] == 200:
            return True
        time.sleep(0.1)
    return False


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build"))
    parser.add_argument("--idle", type=int, default=200)
    parser.add_argument("--fd-limit", type=int, default=64)
    parser.add_argument("--paced", type=int, default=25)
    args = parser.parse_args()
    invoke = os.path.join(args.build, "velnor-invoke")
    if not os.access(invoke, os.X_OK):
        sys.exit(f"build {invoke} first (scripts/build)")

    profile = tempfile.mkdtemp(prefix="velnor-abuse-")
    server = None
    sockets = []
    try:
        port = free_port()
        config = os.path.join(profile, "Velnor", "config")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"localCommand.server": {"port": port}}, f)
        with open(os.path.join(config, "local.json"), "w") as f:
            json.dump({"local.app.logLevel": "info"}, f)
        main_file = os.path.join(profile, "main.json")
        command = {"id": "window.getState", "title": "T", "domain": "window", "kind": "query", "target": "main",
                   "effect": "read", "security": "public", "internal": False, "description": "D", "execution": "sync"}
        with open(main_file, "w") as f:
            json.dump({"commands": [command], "replies": {"window.getState": "echo"}}, f)
        limit = args.fd_limit
        log = open(os.path.join(profile, "log"), "w")
        server = subprocess.Popen(
            [invoke, "--serve", "--main", main_file, "--log"],
            env={**os.environ, "LOCALAPPDATA": profile}, stdout=subprocess.DEVNULL, stderr=log,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
        if not wait_for_health(port):
            sys.exit("the server did not answer")
        with open(os.path.join(config, "settings.json")) as f:
            token = json.load(f)["localCommand.server"]["token"]

        unloaded, unloaded_status = paced_executes(port, token, args.paced, 5)

        # Our own side needs room for the idle connections.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.idle + 256)), hard))
        for _ in range(args.idle):
            s = socket.create_connection((HOST, port), timeout=5)
            sockets.append(s)
        slow = []
        for _ in range(5):
            s = socket.create_connection((HOST, port), timeout=5)
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            slow.append(s)

        status, seconds = request(port, "POST", "/api/commands/window.getState/execute", "{}", token)
        first_answer = f"{status} in {seconds * 1000:.0f} ms"

        cpu_before, wall_before = cpu_seconds(server.pid), time.monotonic()
        time.sleep(3)  # the measured window: the idle connections stay open
        idle_cpu = (cpu_seconds(server.pid) - cpu_before) / (time.monotonic() - wall_before)

        stop = threading.Event()
        sent = []
        flooder = threading.Thread(target=lambda: sent.append(flood(port, stop, 100, time.monotonic() + 60)))
        flooder.start()
        loaded, loaded_status = paced_executes(port, token, args.paced, 5)
        stop.set()
        flooder.join(timeout=30)

        def closed(s):
            s.settimeout(20)
            try:
                return s.recv(1) == b""
            except OSError:
                return True
        slow_closed = sum(closed(s) for s in slow)

        foreign = request(port, "GET", "/api/commands", host=f"evil.example:{port}")[0]
        # The summary of the held-back lines comes when their interval ends (at most 10 s).
        deadline = time.monotonic() + 15
        while True:
            with open(os.path.join(profile, "log"), errors="replace") as f:
                lines = f.read().splitlines()
            if any("not logged one by one" in line for line in lines) or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        audit_lines = sum("[audit]" in line for line in lines)
        summaries = sum("not logged one by one" in line for line in lines)

        p50_0, p99_0 = percentile(unloaded, 0.5), percentile(unloaded, 0.99)
        p50_1, p99_1 = percentile(loaded, 0.5), percentile(loaded, 0.99)
        print(f"descriptor limit {limit}, idle connections {args.idle}, paced executes {args.paced} at 5/s")
        print(f"first token execute with the idle connections open: {first_answer}")
        print(f"server CPU with them open: {idle_cpu * 100:.1f}% of one core")
        print(f"unloaded: p50={p50_0:.1f} ms p99={p99_0:.1f} ms statuses={sorted(set(unloaded_status))}")
        print(f"loaded:   p50={p50_1:.1f} ms p99={p99_1:.1f} ms statuses={sorted(set(loaded_status))} "
              f"(flood without the token: {sent[0] if sent else '?'} requests)")
        print(f"ratio loaded/unloaded: p50 {p50_1 / p50_0:.2f} p99 {p99_1 / p99_0:.2f}")
        print(f"429 for the token client: {loaded_status.count(429)}; failed: {loaded_status.count(0)}")
        print(f"slow-header clients closed by the server: {slow_closed} of {len(slow)}")
        print(f"foreign Host answered: {foreign}")
        print(f"log: {audit_lines} audit lines and {summaries} summary lines for "
              f"{(sent[0] if sent else 0) + 2 * args.paced + 1} requests")
    finally:
        for s in sockets:
            s.close()
        if server:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
