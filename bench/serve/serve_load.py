#!/usr/bin/env python3
"""hexlane serve under load: 2000 simulated terminals connected, 200 of them
taking a push while a client asks for the terminal list again and again
(its latency judged while the pushes run),
and 10 of them sending 10 inbox messages a second each. Prints the list's
latency against its limit (p99 at most 50 ms) and the rate at which the
event stream delivered the messages against the rate they were sent at
(100 a second). Runs three times on the same terminals and judges the
median, each run printed with the machine's load.

The list client and the stream reader run in processes of their own, so
that neither waits for the other's interpreter lock."""

import argparse
import collections
import concurrent.futures
import http.client
import json
import multiprocessing as mp
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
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
    """GET /api/terminals back to back on one kept-alive connection: when
    each was asked and its time from the request to the answer's last byte."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    times = []
    sizes, counts = set(), set()
    while not stop.is_set():
        asked, t0 = time.monotonic(), time.perf_counter()
        conn.request("GET", "/api/terminals")
        r = conn.getresponse()
        body = r.read()
        times.append((asked, (time.perf_counter() - t0) * 1000.0))
        sizes.add(len(body))
        counts.add(body.count(b'"link":'))  # each terminal has one; cheaper than parsing
        if r.status != 200:
            out.put(("error", "list answered %d" % r.status))
            return
    out.put(("list", times, (min(sizes, default=0), max(sizes, default=0)),
             (min(counts, default=0), max(counts, default=0))))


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


def load_text():
    one, five, _ = os.getloadavg()
    return "load %.1f (5 min %.1f) on %d cores" % (one, five, os.cpu_count() or 0)


def delete(port, path):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method="DELETE")
    with urllib.request.urlopen(req, timeout=30) as r:
        r.read()


def put_and_wait(port, targets, path, data):
    """Each terminal's push as PUT .../file?wait=1, all at once, each on a
    connection of its own that stays until the push has ended; their codes."""
    def one(t):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("PUT", "/api/terminals/%s/file?path=%s&wait=1" % (t, urllib.parse.quote(path)), body=data,
                     headers={"Content-Type": "application/octet-stream"})
        r = conn.getresponse()
        answer = json.loads(r.read() or b"{}")
        conn.close()
        return answer.get("result", {}).get("code", "HTTP %d" % r.status)

    with concurrent.futures.ThreadPoolExecutor(len(targets)) as pool:
        return list(pool.map(one, targets))


def measure(port, o, round_no, quiet_ids):
    """One run: the stream reader and the list client start, then the
    pushes; both are measured until the pushes have ended and at least
    o.seconds have passed. Returns the figures of the run."""
    ctx = mp.get_context("fork")
    stop, ready, out = ctx.Event(), ctx.Event(), ctx.Queue()
    reader = ctx.Process(target=stream_reader, args=(port, ready, stop, out))
    reader.start()
    ready.wait(30)
    time.sleep(1.0)
    lister = ctx.Process(target=list_client, args=(port, stop, out))
    lister.start()

    name = "LOAD%d.BIN" % round_no
    data = os.urandom(o.push_kib * 1024)
    # Other terminals each run, so that no run pushes over an earlier one's file.
    first = (round_no * o.pushes) % max(1, len(quiet_ids) - o.pushes + 1)
    targets = quiet_ids[first: first + o.pushes]
    upload = None
    if o.wait_puts:
        started = time.monotonic()
        codes = put_and_wait(port, targets, "\\" + name, data)
    else:
        upload = post_json(port, "/api/uploads?name=" + name, None, data=data,
                           content_type="application/octet-stream")
        started = time.monotonic()
        jobs = [post_json(port, "/api/terminals/%s/jobs" % t, {"command": "push", "args": ["\\" + name],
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
        codes = [get_json(port, "/api/jobs/" + j)["result"]["code"] for j in jobs]
    push_seconds = time.monotonic() - started
    rest = o.seconds - (time.monotonic() - started)
    if rest > 0:
        time.sleep(rest)
    window = time.monotonic() - started
    load = load_text()
    stop.set()
    results = {}
    for _ in range(2):
        item = out.get(timeout=60)
        results[item[0]] = item[1:]
    lister.join(10)
    reader.terminate()
    reader.join(10)
    if upload:
        delete(port, "/api/uploads/" + upload["upload"])
    if "error" in results:
        sys.exit("serve-load: " + results["error"][0])

    asked, size, counts = results["list"]
    # Judged while the pushes ran; the whole window is shown beside it.
    during = [ms for t, ms in asked if started <= t <= started + push_seconds]
    times = [ms for _, ms in asked]
    messages, dropped, stayed = results["stream"]
    inside = [m for m in messages if m[0] >= started]
    span = (inside[-1][0] - inside[0][0]) if len(inside) > 1 else 0.0
    return {
        "jobs": len(targets), "codes": codes, "ok": sum(c == 0 for c in codes), "push_seconds": push_seconds,
        "asked": len(during), "size": size, "counts": counts, "window": window, "p50": percentile(during, 50),
        "p99": percentile(during, 99), "max": max(during), "all": len(times), "p99_all": percentile(times, 99), "messages": len(inside), "span": span,
        "rate": (len(inside) - 1) / span if span else 0.0, "dropped": dropped, "stayed": stayed, "load": load,
    }


def report(r, o, label):
    others = ", ".join("%d with %s" % (n, c) for c, n in sorted(collections.Counter(r["codes"]).items(), key=str)
                       if c != 0)
    print("serve-load: %s: %d pushes of %d KiB in %.1f s, %d ended with 0%s; %s"
          % (label, r["jobs"], o.push_kib, r["push_seconds"], r["ok"], ", " + others if others else "", r["load"]))
    print("serve-load: %s: terminal list (%s terminals, %s bytes) asked %d times while the pushes ran: p50 %.1f ms, p99 %.1f ms,"
          " max %.1f ms; limit p99 %.0f ms: %.2f of the limit (all %d in %.1f s: p99 %.1f ms)"
          % (label, "%d to %d" % r["counts"] if r["counts"][0] != r["counts"][1] else r["counts"][0],
             "%d to %d" % r["size"] if r["size"][0] != r["size"][1] else r["size"][0], r["asked"], r["p50"], r["p99"], r["max"], P99_LIMIT_MS, r["p99"] / P99_LIMIT_MS,
             r["all"], r["window"], r["p99_all"]))
    print("serve-load: %s: event stream: %d inbox messages in %.1f s, %.1f a second against %d sent a second:"
          " %.2f; %d drop notices%s" % (label, r["messages"], r["span"], r["rate"], MESSAGE_RATE,
                                       r["rate"] / MESSAGE_RATE, r["dropped"],
                                       "" if r["stayed"] else ", the stream ENDED early"))


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--tool", required=True)
    a.add_argument("--sim", required=True)
    a.add_argument("--terminals", type=int, default=2000)
    a.add_argument("--pushes", type=int, default=200)
    a.add_argument("--push-kib", type=int, default=256)
    a.add_argument("--seconds", type=float, default=20.0, help="the least time the list is measured")
    a.add_argument("--wait-puts", action="store_true",
                   help="push with PUT /api/terminals/{id}/file?wait=1 from one connection each, not as jobs")
    a.add_argument("--runs", type=int, default=3, help="runs on the same terminals; the median is judged")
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
        print("serve-load: %d terminals connected and read in %.1f s; %s"
              % (o.terminals, time.monotonic() - t0, load_text()))
        print("serve-load: the pushes %s" % ("as PUT /api/terminals/{id}/file?wait=1, one connection each"
                                              if o.wait_puts else "as jobs of one upload"))
        quiet_ids = [t["id"] for t in get_json(port, "/api/terminals") if t["address"].startswith("127.1.")]

        runs = []
        for n in range(o.runs):
            runs.append(measure(port, o, n, quiet_ids))
            report(runs[-1], o, "run %d of %d" % (n + 1, o.runs))

        def median(key):
            return statistics.median(r[key] for r in runs)

        p99, rate = median("p99"), median("rate")
        ok = all(r["ok"] == r["jobs"] for r in runs)
        dropped = sum(r["dropped"] for r in runs)
        stayed = all(r["stayed"] for r in runs)
        print("serve-load: median of %d runs: terminal list p99 %.1f ms against the limit %.0f ms: %.2f of the"
              " limit; event stream %.1f messages a second against %d sent: %.2f; loads: %s"
              % (len(runs), p99, P99_LIMIT_MS, p99 / P99_LIMIT_MS, rate, MESSAGE_RATE, rate / MESSAGE_RATE,
                 "; ".join(r["load"].split(" on ")[0] for r in runs)))
        passed = p99 <= P99_LIMIT_MS and rate >= 0.95 * MESSAGE_RATE and ok and not dropped and stayed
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
