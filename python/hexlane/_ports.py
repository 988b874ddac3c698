"""Opening ports: the WiFi listener with the terminals that connect to it,
serial lines and USB terminals."""

from __future__ import annotations

import ctypes
import socket
import threading
import time
from typing import Dict, List, Optional, Set

from ._errors import HexlaneError, check
from ._library import lib
from ._terminal import Terminal

_WIFI_LISTENER = 0x9000
_PORT_SERIAL, _PORT_SERIAL_SHORT, _PORT_WIFI, _PORT_USB = 1, 2, 3, 4
_ADDRESS = 20  # bytes of an address text, its NUL included
_POLL_S = 0.01


def _open_failed() -> HexlaneError:
    return HexlaneError.from_code(lib.HX_GetErrorCode() or 2501)


class WifiListener:
    """The WiFi listener: terminals connect to it on their own.

    One listener can be open in a process (a second gives PortBusy).
    Closing it closes the connections of its terminals.
    """

    def __init__(self, port: int, address: str = "0.0.0.0") -> None:
        if not 1 <= port <= 65535:
            raise ValueError(f"port {port} is not from 1 to 65535")
        host = int.from_bytes(socket.inet_aton(address), "big")
        if host >= 1 << 31:
            host -= 1 << 32
        self.port = port
        self.address = address
        self._lock = threading.Lock()
        self._known: Dict[int, Terminal] = {}
        self._handed: Set[int] = set()
        self._closed = False
        if lib.HX_OpenPort(_PORT_WIFI, port, host, 0, 0, 0, 0, 0, 0) == 0:
            raise _open_failed()

    def __enter__(self) -> "WifiListener":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<hexlane.WifiListener {self.address}:{self.port}>"

    def _listed(self) -> List[Terminal]:
        if self._closed:
            raise ValueError("the listener is closed")
        capacity = 64
        while True:
            links = (ctypes.c_int32 * capacity)()
            addresses = ctypes.create_string_buffer(_ADDRESS * capacity)
            n = lib.HXX_ListWifiTerminals(links, addresses, capacity)
            if n <= capacity:
                break
            capacity = n  # more connected since: room for all of them now
        out = []
        with self._lock:
            now: Dict[int, Terminal] = {}
            for i in range(n):
                link = links[i]
                t = self._known.get(link)
                if t is None or t.closed:
                    raw = addresses.raw[_ADDRESS * i:_ADDRESS * (i + 1)]
                    t = Terminal(link, raw.split(b"\0", 1)[0].decode("ascii", "replace"))
                    self._handed.discard(link)
                now[link] = t
                out.append(t)
            self._known = now
        return out

    def terminals(self) -> List[Terminal]:
        """The terminals connected now, in the order they connected."""
        return self._listed()

    def wait_for_terminal(self, timeout: Optional[float] = 30.0, address: Optional[str] = None) -> Terminal:
        """The next terminal that connected and that this call has not returned
        before (from `address` only, when given); NoAnswer when none came
        within timeout seconds (None: without end)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            for t in self._listed():
                if (address is None or t.address == address) and t.handle not in self._handed:
                    with self._lock:
                        self._handed.add(t.handle)
                    return t
            if deadline is not None and time.monotonic() >= deadline:
                raise HexlaneError.from_code(2811 if address else 2509)
            time.sleep(_POLL_S)

    def close(self) -> None:
        """Closes the listener and the connections of its terminals."""
        if self._closed:
            return
        self._closed = True
        lib.HX_ClosePort(_WIFI_LISTENER)
        with self._lock:
            for t in self._known.values():
                t._closed = True
            self._known.clear()


def open_serial(com: int, baud: int = 115200, data_bits: int = 8, parity: int = 0, stop_bits: int = 1,
                flow: int = 0, long_timeout: bool = True) -> Terminal:
    """Opens serial port `com` (COM1 is 1; on Linux the device of HEXLANE_COM<n>,
    else /dev/ttyS<n-1>). parity: 0 none, 1 odd, 2 even; flow: 0 none, 1 RTS/CTS.
    long_timeout waits 25 s for a reply instead of 17 s."""
    kind = _PORT_SERIAL if long_timeout else _PORT_SERIAL_SHORT
    link = lib.HX_OpenPort(kind, com, 0, baud, data_bits, parity, stop_bits, flow, 0)
    if link == 0:
        raise _open_failed()
    return Terminal(link, None)


def usb_devices() -> List[str]:
    """The names of the USB terminals found, by index."""
    n = lib.HX_EnumUSB()
    check(lib.HX_GetErrorCode())
    size = max(lib.HX_GetUSBNameMaxLen(), 0) + 256
    names = []
    for i in range(max(n, 0)):
        buf = ctypes.create_string_buffer(size)
        check(lib.HX_GetUSBName(i, buf, size - 1))
        names.append(buf.value.decode("utf-8", "surrogateescape"))
    return names


def open_usb(index: int = 0) -> Terminal:
    """Opens the USB terminal at `index` of usb_devices()."""
    lib.HX_EnumUSB()
    link = lib.HX_OpenPort(_PORT_USB, index, 0, 0, 0, 0, 0, 0, 0)
    if link == 0:
        raise _open_failed()
    return Terminal(link, None)
