"""A fleet to test the page against: hexlane serve on a WiFi port of its own,
hexlane-sim playing five terminals connected to it, and headless Chromium."""

import json
import os
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

TERMINALS = 5
FIRST_ADDRESS = "127.0.0.10"  # terminal k (1 to 5) connects from 127.0.0.(9 + k)
MESSAGE = ("HI", "PAGE", "HELLO PAGE")


def free_ports(n):
    """n distinct ports free on every address (the WiFi listener takes all of
    them); another program may still take one before we do, see start()."""
    held = []
    try:
        for _ in range(n):
            s = socket.socket()
            s.bind(("0.0.0.0", 0))
            held.append(s)
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def address(k):
    return "127.0.0.%d" % (9 + k)


def serial(k):
    return "SIM%07d" % k


def spawn(args, log, state):
    """A program with its output in the file log and its state folder (the
    server's token) in state."""
    env = dict(os.environ, XDG_STATE_HOME=str(state))
    with open(log, "w") as out:
        return subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


class Fleet:
    def __init__(self, tool, sim, root, out):
        self.tool = tool
        self.sim_path = sim
        self.root = Path(root)
        self.out = Path(out)
        self.serve = None
        self.sim = None

    def start(self):
        # A port found free may be taken by someone else before the server
        # binds it: then the server stops at once, and new ports are tried.
        for _ in range(3):
            self.wifi, self.http = free_ports(2)
            self.url = "http://127.0.0.1:%d/" % self.http
            self.serve = self.spawn([self.tool, "serve", "--wifi", str(self.wifi), "--http", "127.0.0.1:%d" % self.http],
                                    "serve.log")
            try:
                self.wait_for(lambda: self.serve.poll() is not None or self.alive(), 20, "the server")
            except AssertionError:
                pass
            if self.serve.poll() is None:
                break
        else:
            raise AssertionError("hexlane serve did not start: " + (self.out / "serve.log").read_text())
        self.sim = self.spawn(
            [self.sim_path, "--connect", "127.0.0.1:%d" % self.wifi, "--serve", "--count", str(TERMINALS),
             "--from", FIRST_ADDRESS, "--root", str(self.root / "terminals"), "--message", ",".join(MESSAGE)],
            "sim.log")
        self.wait_for(lambda: sum(t.get("state") == "idle" for t in self.terminals()) == TERMINALS, 60,
                      "the five terminals idle on the server")

    def spawn(self, args, log):
        return spawn(args, self.out / log, self.root / "state")

    def stop(self):
        for p in (self.sim, self.serve):
            if p:
                stop(p)

    def get(self, path):
        with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=5) as r:
            return json.load(r)

    def terminals(self):
        try:
            return self.get("/api/terminals")
        except OSError:
            return []

    def alive(self):
        try:
            return self.get("/api/server")
        except OSError:
            return None

    def send_messages(self):
        """Every simulated terminal sends its message now."""
        self.sim.send_signal(signal.SIGUSR1)

    def storage(self, k, name):
        """A file as terminal k keeps it on its first disk."""
        return self.root / "terminals" / ("term%d" % k) / "0" / name

    @staticmethod
    def wait_for(check, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if check():
                return
            time.sleep(0.2)
        raise AssertionError("waited %d s for %s" % (seconds, what))


wait_for = Fleet.wait_for


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("HEXLANE_CHROMIUM", "/usr/bin/chromium")
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--disable-extensions", "--no-first-run"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(os.environ.get("HEXLANE_CHROMEDRIVER", "/usr/bin/chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def set_viewport(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
