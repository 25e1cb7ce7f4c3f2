#!/usr/bin/env python3
"""Whole `screenshot` tool call over stdio with the leanest possible client:
one JSON-RPC line out, one line back, nothing decoded. Shows what the server
itself costs per call, without a client's JSON and base64 work competing for
the same two cores.

    DISPLAY=:N python3 bench/screenshot_raw.py [build/mirevo] [calls]
"""
import json
import os
import statistics
import subprocess
import sys
import time

binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "mirevo")
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 100
proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        env=dict(os.environ, MIREVO_PORT="0"))


def call(i, method, params):
    proc.stdin.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n").encode())
    proc.stdin.flush()
    return proc.stdout.readline()


call(0, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}})
times = []
for i in range(1, calls + 2):
    t = time.perf_counter()
    line = call(i, "tools/call", {"name": "screenshot", "arguments": {}})
    times.append((time.perf_counter() - t) * 1000)
first, rest = times[0], sorted(times[1:])
print(f"screenshot via a minimal raw client: first {first:.1f} ms, median {statistics.median(rest):.2f} ms, "
      f"p90 {rest[int(0.9 * len(rest))]:.2f} ms, min {rest[0]:.2f} ms ({len(rest)} calls, {len(line)} bytes a line)")
proc.stdin.close()
proc.wait()
