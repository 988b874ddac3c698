#!/usr/bin/env python3
"""hexlane serve under load: 2000 simulated terminals connected, 200 of them
taking a push while a client asks for the terminal list again and again,
and 10 of them sending 10 inbox messages a second each. Prints the list's
latency against its limit (p99 at most 50 ms) and the rate at which the
event stream delivered the messages against the rate they were sent at
(100 a second).

The list client and the stream reader run in processes of their own, so
that neither waits for the other's interpreter lock."""

import argparse
import collections
import http.client
import json
import multiprocessing as mp
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

P99_LIMIT_MS = 50.0
MESSAGE_RATE = 100  # a second, from TALKERS terminals
TALKERS = 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def more_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def get_json(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as r:
        return json.load(r)


def post_json(port, path, body, data=None, content_type="application/json"):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method="POST",
                                 data=data if data is not None else json.dumps(body).encode(),
                                 headers={"Content-Type": content_type})
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.load(r)


def list_client(port, stop, out):
    """GET /api/terminals back to back on one kept-alive connection; the time
    of each from the request to the answer's last byte."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    times = []
    size = 0
    while not stop.is_set():
        t0 = time.perf_counter()
        conn.request("GET", "/api/terminals")
        r = conn.getresponse()
        body = r.read()
        times.append((time.perf_counter() - t0) * 1000.0)
        size = len(body)
        if r.status != 200:
            out.put(("error", "list answered %d" % r.status))
            return
    out.put(("list", times, size))


def stream_reader(port, ready, stop, out):
    """Reads /api/events and notes when each inbox message arrived."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", "/api/events", headers={"Accept": "text/event-stream"})
    r = conn.getresponse()
    ready.set()
    messages = []  # (arrival, terminal)
    dropped = 0
    name = None
    while not stop.is_set():
        line = r.readline()
        if not line:
            break
        line = line.rstrip(b"\r\n")
        if line.startswith(b"event:"):
            name = line[6:].strip().decode()
            dropped += name == "dropped"
        elif line.startswith(b"data:") and name == "message":
            data = json.loads(line[5:])
            messages.append((time.monotonic(), data.get("terminal")))
        elif not line:
            name = None
    out.put(("stream", messages, dropped, stop.is_set()))


def wait_for(check, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.5)
    sys.exit("serve-load: waited %d s for %s" % (seconds, what))


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--tool", required=True)
    a.add_argument("--sim", required=True)
    a.add_argument("--terminals", type=int, default=2000)
    a.add_argument("--pushes", type=int, default=200)
    a.add_argument("--push-kib", type=int, default=256)
    a.add_argument("--seconds", type=float, default=20.0, help="the least time the list is measured")
    o = a.parse_args()

    root = Path(tempfile.mkdtemp(prefix="hexlane-serve-load-"))
    wifi, port = free_port(), free_port()
    env = dict(os.environ, XDG_STATE_HOME=str(root / "state"))
    procs = []

    def spawn(args, log):
        p = subprocess.Popen(args, stdout=open(root / log, "w"), stderr=subprocess.STDOUT, env=env,
                             preexec_fn=more_descriptors)
        procs.append(p)
        return p

    try:
        spawn([o.tool, "serve", "--wifi", str(wifi), "--http", "127.0.0.1:%d" % port], "serve.log")
        # One simulator plays at most 1000 terminals.
        quiet = o.terminals - TALKERS
        for i, first in enumerate(range(0, quiet, 1000)):
            spawn([o.sim, "--connect", "127.0.0.1:%d" % wifi, "--serve", "--count", str(min(1000, quiet - first)),
                   "--from", "127.1.%d.1" % (16 * i), "--root", str(root / ("quiet%d" % i))], "sim-quiet%d.log" % i)
        spawn([o.sim, "--connect", "127.0.0.1:%d" % wifi, "--serve", "--count", str(TALKERS),
               "--from", "127.2.0.1", "--root", str(root / "talkers"), "--message", "LOAD,BENCH,MSG",
               "--message-every", str(1000 * TALKERS // MESSAGE_RATE)], "sim-talkers.log")
        t0 = time.monotonic()

        def all_idle():
            for p in procs:
                if p.poll() is not None:
                    sys.exit("serve-load: %s stopped: see %s" % (p.args[0], root))
            try:
                return sum(t["state"] == "idle" for t in get_json(port, "/api/terminals")) == o.terminals
            except OSError:
                return False

        wait_for(all_idle, 300, "%d idle terminals" % o.terminals)
        print("serve-load: %d terminals connected and read in %.1f s" % (o.terminals, time.monotonic() - t0))

        ctx = mp.get_context("fork")
        stop, ready, out = ctx.Event(), ctx.Event(), ctx.Queue()
        reader = ctx.Process(target=stream_reader, args=(port, ready, stop, out))
        reader.start()
        ready.wait(30)
        time.sleep(1.0)
        lister = ctx.Process(target=list_client, args=(port, stop, out))
        lister.start()

        upload = post_json(port, "/api/uploads?name=LOAD.BIN", None, data=os.urandom(o.push_kib * 1024),
                           content_type="application/octet-stream")
        targets = [t["id"] for t in get_json(port, "/api/terminals") if t["address"].startswith("127.1.")][: o.pushes]
        started = time.monotonic()
        jobs = [post_json(port, "/api/terminals/%s/jobs" % t, {"command": "push", "args": ["\\LOAD.BIN"],
                                                               "files": [upload["upload"]]})["id"] for t in targets]

        mine = set(jobs)

        def jobs_done():
            # The latest jobs in one request (asking for each would be load of
            # its own); only those that fell out of that list one by one.
            listed = {j["id"]: j["state"] for j in get_json(port, "/api/jobs") if j["id"] in mine}
            for j in mine - listed.keys():
                listed[j] = get_json(port, "/api/jobs/" + j)["state"]
            return all(state == "done" for state in listed.values())

        wait_for(jobs_done, 600, "the pushes")
        push_seconds = time.monotonic() - started
        rest = o.seconds - (time.monotonic() - started)
        if rest > 0:
            time.sleep(rest)
        window = time.monotonic() - started
        stop.set()
        results = {}
        for _ in range(2):
            item = out.get(timeout=60)
            results[item[0]] = item[1:]
        lister.join(10)
        reader.terminate()
        if "error" in results:
            sys.exit("serve-load: " + results["error"][0])

        times, size = results["list"]
        messages, dropped, stayed = results["stream"]
        codes = [get_json(port, "/api/jobs/" + j)["result"]["code"] for j in jobs]
        ok = sum(c == 0 for c in codes)
        p50, p99 = percentile(times, 50), percentile(times, 99)
        inside = [m for m in messages if m[0] >= started]
        span = (inside[-1][0] - inside[0][0]) if len(inside) > 1 else 0.0
        rate = (len(inside) - 1) / span if span else 0.0
        others = ", ".join("%d with %s" % (n, c) for c, n in sorted(collections.Counter(codes).items(), key=str) if c != 0)
        print("serve-load: %d pushes of %d KiB in %.1f s, %d ended with 0%s"
              % (len(jobs), o.push_kib, push_seconds, ok, ", " + others if others else ""))
        print("serve-load: terminal list (%d bytes) asked %d times in %.1f s: p50 %.1f ms, p99 %.1f ms, max %.1f ms;"
              " limit p99 %.0f ms: %.2f of the limit" % (size, len(times), window, p50, p99, max(times),
                                                         P99_LIMIT_MS, p99 / P99_LIMIT_MS))
        print("serve-load: event stream: %d inbox messages in %.1f s, %.1f a second against %d sent a second: %.2f;"
              " %d drop notices%s" % (len(inside), span, rate, MESSAGE_RATE, rate / MESSAGE_RATE, dropped,
                                      "" if stayed else ", the stream ENDED early"))
        passed = (p99 <= P99_LIMIT_MS and rate >= 0.95 * MESSAGE_RATE and ok == len(jobs) and not dropped
                  and stayed)
        print("serve-load: %s" % ("within the limits" if passed else "OVER THE LIMITS"))
        return 0 if passed else 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == "__main__":
    sys.exit(main())
