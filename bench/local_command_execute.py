"""Executes of window.getState through the real program's loopback command
server, paced under its rate limit on one keep-alive connection: prints p50,
p99 and the p50 against the IPC round trip given.
  local_command_execute.py VELNOR PORT CALLS IPC_MEDIAN_MS"""
import http.client
import json
import subprocess
import sys
import time

velnor, port, calls, ipc_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
program = subprocess.Popen([velnor], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    deadline = time.time() + 120
    while True:
        try:
            c = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
            c.request('GET', '/api/health')
            if json.loads(c.getresponse().read())['commandCount'] > 1:
                break
        except (OSError, ValueError, KeyError):
            pass
        if time.time() > deadline:
            sys.exit('the main window did not push its commands')
        time.sleep(0.2)
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    times = []
    for i in range(calls):
        start = time.perf_counter()
        connection.request('POST', '/api/commands/window.getState/execute', body='{}',
                           headers={'content-type': 'application/json'})
        response = connection.getresponse()
        response.read()
        times.append((time.perf_counter() - start) * 1000)
        if response.status != 200:
            sys.exit(f'execute {i} answered {response.status}')
        time.sleep(max(0.0, 0.11 - times[-1] / 1000))  # at most 10 a second
    times.sort()
    p50 = times[len(times) // 2]
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print(f'window.getState executes n={calls} p50={p50:.3f} ms p99={p99:.3f} ms')
    print(f'p50 / IPC round trip ({ipc_ms:.3f} ms): {p50 / ipc_ms:.2f}x (goal <= 3x); p99 goal <= 10 ms')
finally:
    program.terminate()
    program.wait(timeout=30)
