#!/usr/bin/env python3
"""Whole `screenshot` tool call over stdio with the leanest possible client:
one JSON-RPC line out, one line back, nothing decoded. Shows what the server
itself costs per call, without a client's JSON and base64 work competing for
the same two cores.

It puts the realistic desktop of tests/tools/xpattern on the screen and
times the first call of a process, then the call in three cases: nothing
changed since the previous call, a 400x300 region changed, every row changed
(the image scrolled), each within the default result limit (where this
desktop's PNG does not fit and goes out as JPEG) and with no limit
(MIREVO_MAX_RESULT_BYTES=0, PNG). The change is made and drawn before the
clock starts. Each line also gives the server's CPU time per call (all its
threads), which says more than the wall clock on a busy machine, and its
page faults per call (fresh memory it touched, which should stay near 0).

    DISPLAY=:N python3 bench/screenshot_raw.py [build/mirevo] [calls]

As on a 2-core machine: run the server and its X server on two cores of
their own and the client elsewhere, e.g. Xvfb under `taskset -c 12,13`, the
server through a script that execs `taskset -c 12,13 build/mirevo`, and this
client under `taskset -c 14`.
"""
import fcntl
import json
import os
import statistics
import subprocess
import sys
import time

binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "mirevo")
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 100
pattern = subprocess.Popen([os.path.join(os.path.dirname(binary), "tests", "xpattern"), "desktop"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
if not pattern.stdout.readline().startswith("ready"):
    sys.exit("xpattern did not start")


def draw(command, answer):
    pattern.stdin.write(command + "\n")
    pattern.stdin.flush()
    if pattern.stdout.readline().strip() != answer:
        sys.exit("xpattern did not draw")


def start(env=None):
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, MIREVO_PORT="0", **(env or {})), bufsize=1 << 20)
    # A megabyte line comes through in large reads, not in thousands of
    # small ones: a large pipe (F_SETPIPE_SZ, as large as an unprivileged
    # process may make it) and a large read buffer.
    try:
        fcntl.fcntl(proc.stdout.fileno(), 1031, int(open("/proc/sys/fs/pipe-max-size").read()))
    except OSError:
        pass

    def call(i, method, params):
        proc.stdin.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n").encode())
        proc.stdin.flush()
        return proc.stdout.readline()

    call(0, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                           "clientInfo": {"name": "bench", "version": "1"}})
    return proc, call


def measure_first(runs=7):
    """The first screenshot of a process: from spawn to answer with the call
    sent right after initialize, and from the request when the call comes
    three seconds later (an assistant takes longer than that to ask)."""
    at_once, later = [], []
    for pause, out in ((0, at_once), (3.0, later)):
        for _ in range(runs):
            t0 = time.perf_counter()
            proc, call = start()
            time.sleep(pause)
            t = time.perf_counter()
            call(1, "tools/call", {"name": "screenshot", "arguments": {}})
            out.append((time.perf_counter() - (t0 if pause == 0 else t)) * 1000)
            proc.stdin.close()
            proc.wait()
    print(f"first screenshot of a process: spawn to answer, asked at once {statistics.median(at_once):.1f} ms; "
          f"from the request, asked three seconds after start {statistics.median(later):.1f} ms "
          f"(medians of {runs}; min {min(later):.1f}, max {max(later):.1f})")


def cpu_ms(pid):
    """User and system time of a process so far, all its threads."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def faults(pid):
    """Minor page faults of a process so far: memory it touched afresh."""
    return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[7])


def measure(label, change, env=None):
    proc, call = start(env)
    times, cpu, touched = [], 0.0, 0
    for i in range(1, calls + 2):
        change(i)
        before, before_faults = cpu_ms(proc.pid), faults(proc.pid)
        t = time.perf_counter()
        line = call(i, "tools/call", {"name": "screenshot", "arguments": {}})
        times.append((time.perf_counter() - t) * 1000)
        if i > 1:
            cpu += cpu_ms(proc.pid) - before
            touched += faults(proc.pid) - before_faults
    first, rest = times[0], sorted(times[1:])
    print(f"screenshot, {label}: first {first:.1f} ms, median {statistics.median(rest):.2f} ms, "
          f"p90 {rest[int(0.9 * len(rest))]:.2f} ms, min {rest[0]:.2f} ms, server CPU {cpu / len(rest):.1f} ms and "
          f"{touched / len(rest):.0f} page faults a call ({len(rest)} calls, {len(line)} bytes a line)")
    proc.stdin.close()
    proc.wait()


measure_first()
for path, env in (("within the default limit", None), ("no limit (PNG)", {"MIREVO_MAX_RESULT_BYTES": "0"})):
    measure(f"{path}, nothing changed", lambda i: None, env)
    measure(f"{path}, a 400x300 region changed",
            lambda i: draw(f"fill 1200 700 400 300 {'3a6ea5' if i % 2 else 'c0c0c0'}", "filled"), env)
    measure(f"{path}, every row changed", lambda i: draw(f"scroll {(i % 2) * 37}", "scrolled"), env)
draw("scroll 0", "scrolled")
pattern.stdin.close()
pattern.wait()
