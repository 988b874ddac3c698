"""Simulated terminals for the tests: hexlane-sim connecting to a WiFi
listener on loopback, or serving a pty as a serial line."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

REPO = Path(__file__).resolve().parents[2]
SIM = os.environ.get("HEXLANE_SIM", str(REPO / "build" / "demo" / "sim" / "hexlane-sim"))

# The database lives in the folder the library chooses when it is loaded.
_DB_DIR = tempfile.mkdtemp(prefix="hexlane-db-")
os.environ["HEXLANE_INSTALL_DIR"] = _DB_DIR

import hexlane  # noqa: E402


def pytest_sessionfinish() -> None:
    shutil.rmtree(_DB_DIR, ignore_errors=True)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class Sim:
    """A hexlane-sim process, stopped at the end of the test."""

    def __init__(self, args: List[str], root: Path) -> None:
        self.root = root
        self.proc = subprocess.Popen([SIM, "--root", str(root), *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def first_line(self) -> str:
        assert self.proc.stdout is not None
        return self.proc.stdout.readline().strip()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        if self.proc.stdout:
            self.proc.stdout.close()


class Wifi:
    """A listener on a free loopback port, and simulators started against it."""

    def __init__(self, tmp: Path) -> None:
        self.tmp = tmp
        self.port = free_port()
        self.listener = hexlane.WifiListener(self.port, "127.0.0.1")
        self.sims: List[Sim] = []

    def start(self, *args: str, count: int = 1, serve: bool = True, first: str = "127.0.0.2") -> Sim:
        root = self.tmp / f"sim{len(self.sims)}"
        extra = ["--count", str(count)] if count > 1 else []
        sim = Sim(["--connect", f"127.0.0.1:{self.port}", "--wait", "20", "--from", first,
                   *(["--serve"] if serve else []), *extra, *args], root)
        self.sims.append(sim)
        return sim

    def terminal(self, *args: str, **kw: object) -> hexlane.Terminal:
        self.start(*args, **kw)  # type: ignore[arg-type]
        return self.listener.wait_for_terminal(timeout=20)

    def close(self) -> None:
        for s in self.sims:
            s.stop()
        self.listener.close()


@pytest.fixture
def wifi(tmp_path: Path) -> Iterator[Wifi]:
    w = Wifi(tmp_path)
    try:
        yield w
    finally:
        w.close()


def python_env(**extra: Optional[str]) -> dict[str, str]:
    env = dict(os.environ)
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


PYTHON = sys.executable
