"""A terminal on an open port: its commands, transfers, messages and channels."""

from __future__ import annotations

import ctypes
import os
import threading
import time
from datetime import datetime
from typing import Any, Iterator, List, Optional, Sequence, Tuple

from . import _progress
from ._errors import HexlaneError, TerminalRefused, check
from ._library import lib
from ._text import PathLike, Text, local_path, terminal_bytes, terminal_text
from ._types import DiskSize, Entry, Message, TerminalInfo

_TERMINAL_MESSAGE = 0x8001  # posted to the inbox window: wParam link, lParam slot
_INBOX_SLOTS = 100
_INBOX_DATA = 2958  # the longest data an inbox slot gives, its NUL included
_RECORD = 32  # bytes of one listing entry
_WAIT_SLICE_MS = 200  # waits in steps, so Ctrl-C is seen between them


def _i32(value: int = 0) -> ctypes.c_int32:
    return ctypes.c_int32(value)


def _stamp(raw: bytes) -> Optional[datetime]:
    try:
        return datetime.strptime(raw.decode("ascii"), "%Y%m%d%H%M%S")
    except (UnicodeDecodeError, ValueError):
        return None


def _parse_entry(rec: bytes) -> Entry:
    base, ext = terminal_text(rec[0:8]), terminal_text(rec[8:11])
    return Entry(
        name=f"{base}.{ext}" if ext else base,
        size=int.from_bytes(rec[12:16], "little"),
        modified=_stamp(rec[16:30]),
        is_dir=bool(rec[11] & 0x10),
        attributes=rec[11],
    )


class Terminal:
    """One terminal on an open port (serial, USB, or accepted by a WiFi listener).

    Every method waits for the terminal and raises HexlaneError (or a
    subclass) when the library reports a failure. One command runs on a port
    at a time (PortBusy otherwise); different terminals work in parallel from
    different threads.
    """

    def __init__(self, handle: int, address: Optional[str] = None, owned: bool = True) -> None:
        self._handle = handle
        self._address = address
        self._owned = owned  # closing it closes the port
        self._closed = False
        self._inbox_lock = threading.Lock()
        self._window: Optional[int] = None
        self._pending: List[int] = []

    def __repr__(self) -> str:
        where = f" from {self._address}" if self._address else ""
        return f"<hexlane.Terminal 0x{self._handle:X}{where}>"

    def __enter__(self) -> "Terminal":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def handle(self) -> int:
        """The library's link handle."""
        return self._handle

    @property
    def address(self) -> Optional[str]:
        """The address a WiFi terminal connected from; None on serial and USB."""
        return self._address

    @property
    def closed(self) -> bool:
        return self._closed

    def _link(self) -> int:
        if self._closed:
            raise ValueError("the terminal is closed")
        return self._handle

    # Identity and settings.

    def info(self) -> TerminalInfo:
        """The information block (eight fields of up to 20 characters)."""
        bufs = [ctypes.create_string_buffer(21) for _ in range(8)]
        check(lib.HX_GetPDTInformation(self._link(), *bufs))
        return TerminalInfo(*(terminal_text(b.raw[:20]) for b in bufs))

    def protocol_version(self) -> Tuple[int, int]:
        a, b = _i32(), _i32()
        check(lib.HX_GetPDTProtocolVer(self._link(), ctypes.byref(a), ctypes.byref(b)))
        return a.value, b.value

    def set_time(self, when: Optional[datetime] = None) -> None:
        """Sets the terminal's clock (to the local time now by default)."""
        stamp = (when or datetime.now()).strftime("%Y%m%d%H%M%S").encode("ascii")
        check(lib.HX_SetPDTTime(self._link(), stamp))

    def set_agent_ids(self, first: Text, second: Text) -> None:
        """Sets the two agent identifiers, 4 to 8 characters each."""
        check(lib.HX_SetAgentID(self._link(), terminal_bytes(first), terminal_bytes(second)))

    def set_service_ids(self, first: Text, second: Text = "") -> None:
        """Sets the service identifier (8 characters) and the second one (0 to 8)."""
        check(lib.HX_SetServiceID(self._link(), terminal_bytes(first), terminal_bytes(second)))

    def service_ids(self) -> Tuple[str, str]:
        """The service identifier and the second one (empty when none)."""
        first, second = ctypes.create_string_buffer(9), ctypes.create_string_buffer(9)
        check(lib.HX_GetServiceID(self._link(), first, second))
        return terminal_text(first.raw[:8]), terminal_text(second.raw[:8])

    # Disks and folders.

    def disk_size(self, disk: int = 0) -> DiskSize:
        d, total, used, free = _i32(disk), _i32(), _i32(), _i32()
        check(lib.HX_GetDiskSize(self._link(), ctypes.byref(d), ctypes.byref(total), ctypes.byref(used),
                                 ctypes.byref(free)))
        return DiskSize(total.value & 0xFFFFFFFF, used.value & 0xFFFFFFFF, free.value & 0xFFFFFFFF)

    def _listing(self, path: Text) -> Tuple[bytes, int]:
        raw = terminal_bytes(path)
        size = 64 * 1024
        for _ in range(4):
            buf = ctypes.create_string_buffer(size)
            count, length = _i32(), _i32(size)
            r = lib.HX_DirDisk(self._link(), raw, ctypes.byref(count), buf, ctypes.byref(length))
            if r == 2806 and length.value > size:
                size = length.value  # the listing grew since: room for what it is now
                continue
            check(r)
            return buf.raw[: count.value * _RECORD], count.value
        check(r)
        raise AssertionError("unreachable")

    def listdir(self, path: Text = "\\") -> List[Entry]:
        """The entries of a folder on the terminal."""
        if terminal_bytes(path).upper() == b"PDT":
            raise ValueError('the "PDT" listing is text: use text_listing()')
        raw, count = self._listing(path)
        return [_parse_entry(raw[i * _RECORD:(i + 1) * _RECORD]) for i in range(count)]

    def text_listing(self) -> List[str]:
        """The terminal's own text listing (the path "PDT"), a line each."""
        raw, count = self._listing("PDT")
        lines = raw.rstrip(b"\0").split(b"\r\n")
        return [terminal_text(line) for line in lines[:count]]

    def mkdir(self, path: Text) -> None:
        check(lib.HX_CreateFolder(self._link(), terminal_bytes(path)))

    def rmdir(self, path: Text) -> None:
        check(lib.HX_DeleteFolder(self._link(), terminal_bytes(path)))

    def remove(self, path: Text) -> None:
        check(lib.HX_DeleteFile(self._link(), terminal_bytes(path)))

    def rename(self, path: Text, new_name: Text) -> None:
        """Renames a file; the new name is in 8.3 form ("REPORT.TXT")."""
        check(lib.HX_RenameFile(self._link(), terminal_bytes(path), terminal_bytes(new_name)))

    def format(self, disk: int) -> None:
        """Empties a disk."""
        d = _i32(disk)
        check(lib.HX_FormatDisk(self._link(), ctypes.byref(d)))

    # Transfers.

    def _transfer(self, progress: Optional[_progress.ProgressCallback], call: Any) -> None:
        if progress is None:
            check(call(0))
            return
        t = _progress.begin(self._link(), progress)
        try:
            r = call(1)
        finally:
            _progress.end(t)
        if r == 0 and t.error is not None:
            # Done before the cancel could tell (or a firmware upgrade, which
            # cannot be cancelled): the callback's own exception.
            raise t.error
        # Cancelled (2809), or whatever ended it first, chained to the callback's exception.
        check(r, t.error)

    def push(self, local: PathLike, remote: Text, progress: Optional[_progress.ProgressCallback] = None,
             option: int = 0) -> None:
        """Sends a local file to the terminal as `remote`.

        progress, when given, is called with a Progress whenever it changes; an
        exception raised in it cancels the transfer and comes out as
        Cancelled (chained to it). It runs on one of the library's threads:
        it must not call this terminal.
        """
        src, dst = local_path(local), terminal_bytes(remote)
        self._transfer(progress, lambda show: lib.HX_DownloadFile(self._link(), src, dst, option, show))

    def push_batch(self, locals: Sequence[PathLike], folder: Text = "",
                   progress: Optional[_progress.ProgressCallback] = None) -> List[str]:
        """Sends several files into a folder on the terminal under one progress
        record; returns the terminal paths written."""
        base = terminal_text(terminal_bytes(folder))
        if base and not base.endswith(("\\", "/")):
            base += "\\"
        n = len(locals)
        remotes = [base + os.path.basename(os.fsdecode(p)) for p in locals]

        def send(show: int) -> int:
            for i, (src, dst) in enumerate(zip(locals, remotes)):
                r = int(lib.HX_DownloadMultiFile(self._link(), local_path(src), terminal_bytes(dst), 0, n, i + 1, show))
                if r:
                    return r
            return 0

        self._transfer(progress, send)
        return remotes

    def push_scrambled(self, local: PathLike, remote: Text, progress: Optional[_progress.ProgressCallback] = None,
                       option: int = 0) -> None:
        """Sends the plain content of a file scrambled with encrypt_file()."""
        src, dst = local_path(local), terminal_bytes(remote)
        self._transfer(progress, lambda show: lib.HX_DownloadEncryptFile(self._link(), src, dst, option, show))

    def pull(self, remote: Text, local: PathLike, progress: Optional[_progress.ProgressCallback] = None) -> None:
        """Fetches a terminal file into `local`, which is replaced only once
        the whole file has arrived."""
        src, dst = terminal_bytes(remote), local_path(local)
        self._transfer(progress, lambda show: lib.HX_UploadFile(self._link(), src, dst, show))

    def install_firmware(self, image: PathLike, progress: Optional[_progress.ProgressCallback] = None) -> None:
        """Sends a firmware image and waits until the terminal has installed it.

        An upgrade cannot be cancelled: an exception raised in progress is
        raised once the terminal has answered.
        """
        src = local_path(image)
        self._transfer(progress, lambda show: lib.HX_UpgradeFW(self._link(), src, show))

    # Messages and channels.

    def send_message(self, text1: Text, text2: Text, text3: Text, data: bytes = b"") -> None:
        """Sends a text message: texts of at most 4, 4 and 14 characters, up to 100 data bytes."""
        check(lib.HX_SendMessage(self._link(), terminal_bytes(text1), terminal_bytes(text2), terminal_bytes(text3),
                                 data, len(data)))

    def scan(self, data: bytes, text1: Text = "", text2: Text = "", text3: Text = "") -> None:
        """Sends scanner input, up to 2047 bytes."""
        check(lib.HX_SendScanHID(self._link(), terminal_bytes(text1), terminal_bytes(text2), terminal_bytes(text3),
                                 data, len(data)))

    def channel_send(self, channel: int, data: bytes) -> None:
        """Sends data on a channel (160 to 168, or the broadcast 176) and waits
        for the terminal's acknowledgement; a status other than 0 raises
        TerminalRefused with it (status 1, nothing taken: HexlaneError 2801)."""
        cmd, length = _i32(channel), _i32(len(data))
        buf = ctypes.create_string_buffer(data, max(len(data), 1))
        address = ctypes.create_string_buffer(20)
        r = lib.HX_MakeTrans(self._link(), ctypes.byref(cmd), 1, buf, ctypes.byref(length), address)
        if -128 <= r <= 127 and r != 0:
            # The acknowledgement's own status byte, passed through as it is.
            raise TerminalRefused(r, "", f"the terminal acknowledged with status {r}", r)
        check(r)

    def channel_receive(self, channel: int = 0, timeout: Optional[float] = 18.0,
                        max_size: int = 1 << 20) -> Tuple[int, bytes]:
        """Takes what the terminal sent on a channel: (channel, data).

        channel 0 takes whatever arrived last, and waits up to timeout
        seconds for something to arrive (None: without end). On a named
        channel the library waits 18 s a call; a longer timeout asks again
        until it is over, then NoAnswer. Data longer than max_size is lost
        (HexlaneError 2806).
        """
        size = max(max_size, 4096)  # a single-packet channel holds up to 4096 bytes
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            buf = ctypes.create_string_buffer(size)
            cmd, length = _i32(channel), _i32(size)
            address = ctypes.create_string_buffer(20)
            r = lib.HX_MakeTrans(self._link(), ctypes.byref(cmd), 0, buf, ctypes.byref(length), address)
            if r == 0:
                if length.value > size:
                    raise HexlaneError.from_code(2806)
                return cmd.value, buf.raw[: length.value]
            waiting = (r == 2801 and channel == 0) or (r == 2509 and channel != 0)
            if not waiting or (deadline is not None and time.monotonic() >= deadline):
                check(r)
            if channel == 0:
                time.sleep(0.02)

    def _take(self, slot: int) -> Optional[Message]:
        kind = _i32()
        t1, t2, t3 = (ctypes.create_string_buffer(n) for n in (5, 5, 15))
        # The library writes the data and a NUL after it, nothing beyond: the
        # last NUL before the untouched fill is where the data ends.
        data = ctypes.create_string_buffer(b"\xff" * _INBOX_DATA, _INBOX_DATA)
        r = lib.HX_MSGGetDataEx(self._link(), ctypes.byref(kind), t1, t2, t3, data, slot)
        if r == 2801:
            return None
        if r not in (0, 2806):
            check(r)
        end = data.raw.rfind(b"\0")
        return Message(kind.value & 0xFF, terminal_text(t1.raw), terminal_text(t2.raw), terminal_text(t3.raw),
                       data.raw[:end], slot)

    def _register(self) -> int:
        if self._window is None:
            window = lib.HXW_CreateWindow()
            if not window:
                raise HexlaneError.from_code(2805)
            r = lib.HX_MSGRegister(self._link(), window)
            if r:
                lib.HXW_DestroyWindow(window)
                check(r)
            self._window = window
            # Messages that came before the window was there were announced to no one.
            self._pending = list(range(_INBOX_SLOTS))
        return self._window

    def messages(self, timeout: Optional[float] = 0.0) -> Iterator[Message]:
        """The messages that have arrived from the terminal, each once, in the
        order of their arrival; when none is left, waits up to timeout seconds
        for the next one (None: without end), and ends when none came.

        The first call registers the terminal's inbox for this object (another
        registration of the same port gives HexlaneError 2808)."""
        with self._inbox_lock:
            window = self._register()
        while True:
            with self._inbox_lock:
                slot = self._pending.pop(0) if self._pending else None
            if slot is not None:
                m = self._take(slot)
                if m is not None:
                    yield m
                continue
            deadline = None if timeout is None else time.monotonic() + timeout
            got = self._wait_notice(window, deadline)
            if got is None:
                return
            with self._inbox_lock:
                self._pending.append(got)

    def _wait_notice(self, window: int, deadline: Optional[float]) -> Optional[int]:
        msg, wparam, lparam = ctypes.c_uint32(), ctypes.c_size_t(), ctypes.c_ssize_t()
        while True:
            left = _WAIT_SLICE_MS if deadline is None else min(_WAIT_SLICE_MS, int((deadline - time.monotonic()) * 1000))
            r = lib.HXW_GetMessage(window, max(left, 0), ctypes.byref(msg), ctypes.byref(wparam), ctypes.byref(lparam))
            if r < 0:
                raise HexlaneError.from_code(2802)
            if r == 1 and msg.value == _TERMINAL_MESSAGE and 0 <= lparam.value < _INBOX_SLOTS:
                return int(lparam.value)
            if r == 0 and deadline is not None and time.monotonic() >= deadline:
                return None

    def close(self) -> None:
        """Closes the port (a WiFi terminal's connection); later calls raise ValueError."""
        if self._closed:
            return
        self._closed = True
        with self._inbox_lock:
            if self._window is not None:
                lib.HX_MSGUnRegister(self._handle)
                lib.HXW_DestroyWindow(self._window)
                self._window = None
        if self._owned:
            lib.HX_ClosePort(self._handle)
