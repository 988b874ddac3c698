"""Progress of transfers, delivered to each call's own callable.

The library has one progress callback for the whole process and names only
the progress record it refreshes. A record is tied to the transfer that
refreshes it first: refreshes come from the caller's thread or from a
thread that read the transfer's port (a receive worker of the library), and
the packet trace, switched on while transfers with progress run, tells
which port each such thread served last (it is called on that thread just
before the packet is handled).
"""

from __future__ import annotations

import atexit
import threading
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional

from ._library import PROGRESS_CALLBACK, TRACE_CALLBACK, lib
from ._text import terminal_text


@dataclass(frozen=True)
class Progress:
    """One refresh of a transfer's progress."""

    file: str  #: the file being moved (its local path, or its terminal path for a pull)
    file_percent: int  #: how much of this file has gone, 0 to 100
    total_percent: int  #: how many of the files have gone, 0 to 100
    files_done: int
    files_total: int
    phase: str = ""  #: the library's caption ("Download File....", "Terminal Upgrade FW....")


ProgressCallback = Callable[[Progress], object]


class Transfer:
    """One running call with a progress callable."""

    def __init__(self, link: int, callback: ProgressCallback) -> None:
        self.link = link
        self.callback = callback
        self.thread = threading.get_ident()
        self.error: Optional[BaseException] = None
        self.records: List[int] = []
        self.last: Optional[Progress] = None


_lock = threading.Lock()
_running: List[Transfer] = []
_by_record: Dict[int, Transfer] = {}
_link_of_thread: Dict[int, int] = {}
_installed = False
_toggle = threading.Lock()  # orders the switches of the packet trace
_trace_on = False


def _on_trace(context: Any, link: int, direction: int, packet: Any, length: int) -> None:
    if direction == 1:
        _link_of_thread[threading.get_ident()] = link


def _owner(record: int) -> Optional[Transfer]:
    with _lock:
        t = _by_record.get(record)
        if t is not None:
            return t
        me = threading.get_ident()
        link = _link_of_thread.get(me)
        for t in _running:
            if t.thread == me or t.link == link:
                _by_record[record] = t
                t.records.append(record)
                return t
    return None


def _on_progress(context: Any, record: int, caption: Optional[bytes], file: Optional[bytes], block: int,
                 files_pct: int, done: int, total: int, dialog_open: int) -> None:
    t = _owner(record)
    if t is None or t.error is not None:
        return
    p = Progress(terminal_text(file or b""), block, files_pct, done, total, terminal_text(caption or b""))
    # A refresh a block: the callable hears of changes only.
    if p == t.last:
        return
    t.last = p
    try:
        t.callback(p)
    except BaseException as e:  # noqa: B036 - whatever it is, it ends this transfer
        t.error = e
        lib.HXX_CancelProgress(record)


# Kept for the life of the process: the library may call them at any time.
_progress_fn = PROGRESS_CALLBACK(_on_progress)
_trace_fn = TRACE_CALLBACK(_on_trace)
_no_trace = TRACE_CALLBACK()


def _sync_trace() -> None:
    global _trace_on
    with _toggle:
        with _lock:
            want = bool(_running)
        if want != _trace_on:
            # Never from inside a callback: the library waits until none runs.
            lib.HXX_SetPacketTrace(_trace_fn if want else _no_trace, None)
            _trace_on = want


def begin(link: int, callback: ProgressCallback) -> Transfer:
    global _installed
    t = Transfer(link, callback)
    with _lock:
        _running.append(t)
        install = not _installed
        _installed = True
    if install:
        lib.HXX_SetProgressCallback(_progress_fn, None)
    _sync_trace()
    return t


def end(t: Transfer) -> None:
    with _lock:
        _running.remove(t)
        for r in t.records:
            if _by_record.get(r) is t:
                del _by_record[r]
    _sync_trace()


def _detach() -> None:
    # Threads of the library outlive the interpreter's finalisation; they must
    # find no Python function to call by then.
    lib.HXX_SetProgressCallback(PROGRESS_CALLBACK(), None)
    lib.HXX_SetPacketTrace(_no_trace, None)


atexit.register(_detach)
