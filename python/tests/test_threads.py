"""Twenty simulated terminals driven from twenty threads at once."""

from __future__ import annotations

import os
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import hexlane
from conftest import Wifi

N = 20


def _terminals(wifi: Wifi, *args: str) -> List[hexlane.Terminal]:
    wifi.start(*args, count=N, first="127.0.0.100")
    return [wifi.listener.wait_for_terminal(timeout=30) for _ in range(N)]


def test_commands_wait_in_parallel(wifi: Wifi) -> None:
    # Each terminal answers its information after 2 s: run one at a time,
    # no call would start before the one before it had ended.
    terminals = _terminals(wifi, "--delay", "17:2000")
    spans: Dict[int, Tuple[float, float]] = {}

    def ask(t: hexlane.Terminal) -> None:
        start = time.monotonic()
        t.info()
        spans[t.handle] = (start, time.monotonic())

    threads = [threading.Thread(target=ask, args=(t,)) for t in terminals]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    assert len(spans) == N
    assert max(s for s, _ in spans.values()) < min(e for _, e in spans.values()), "some calls never overlapped"


def test_each_transfer_sees_its_own_progress_and_cancel(wifi: Wifi, tmp_path: Path) -> None:
    terminals = _terminals(wifi)
    src = tmp_path / "same.bin"
    src.write_bytes(os.urandom(64 * 1024))  # one file for all: only the port tells them apart
    victim = terminals[3].handle
    seen: Dict[int, List[int]] = {t.handle: [] for t in terminals}
    outcome: Dict[int, Optional[BaseException]] = {}

    def run(t: hexlane.Terminal) -> None:
        def progress(p: hexlane.Progress) -> None:
            seen[t.handle].append(p.file_percent)
            if t.handle == victim and p.file_percent >= 40:
                raise KeyError("stop")

        try:
            t.push(src, "SAME.BIN", progress=progress)
            t.pull("SAME.BIN", tmp_path / f"back{t.handle}.bin", progress=progress)
            outcome[t.handle] = None
        except BaseException as e:
            outcome[t.handle] = e

    threads = [threading.Thread(target=run, args=(t,)) for t in terminals]
    for th in threads:
        th.start()
    for th in threads:
        th.join(120)
    assert isinstance(outcome[victim], hexlane.Cancelled)
    assert isinstance(outcome[victim].__cause__, KeyError)  # type: ignore[union-attr]
    for t in terminals:
        if t.handle == victim:
            continue
        assert outcome[t.handle] is None, f"{t}: {outcome[t.handle]!r}"
        assert (tmp_path / f"back{t.handle}.bin").read_bytes() == src.read_bytes()
        # A push, then a pull: two climbs to 100, each in order.
        p = seen[t.handle]
        top = p.index(100)
        rest = p[top:]
        second = next(i for i, v in enumerate(rest) if v < 100) + top
        assert p[:top + 1] == sorted(p[:top + 1]) and p[second:] == sorted(p[second:]) and p[-1] == 100
    # The terminal whose transfer was cancelled works on.
    assert terminals[3].info().model
