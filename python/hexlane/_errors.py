"""Result codes as exceptions: every non-zero result of the library raises
HexlaneError, or the subclass of its kind, with the library's own name and
sentence for the code."""

from __future__ import annotations

import ctypes
from typing import Any, Dict, Optional, Type

from ._library import lib

TERMINAL_BASE = 2600


def _library_text(fn: Any, code: int) -> str:
    buf = ctypes.create_string_buffer(256)
    n = fn(code, buf, len(buf))
    if n >= len(buf):
        buf = ctypes.create_string_buffer(n + 1)
        fn(code, buf, len(buf))
    return buf.value.decode("ascii", "replace")


def result_name(code: int) -> str:
    """The library's name of a result code ("HX_ERR_TIMEOUT"), "" for none."""
    return _library_text(lib.HXX_ResultName, code)


def result_text(code: int) -> str:
    """The library's sentence for a result code."""
    return _library_text(lib.HXX_ResultText, code)


class HexlaneError(Exception):
    """A call of the library failed with result code `code`."""

    def __init__(self, code: int, name: str, text: str) -> None:
        super().__init__(code, name, text)
        self.code = code
        self.name = name
        self.text = text

    def __str__(self) -> str:
        return f"{self.text} ({self.name or 'code'} {self.code})"

    @classmethod
    def from_code(cls, code: int) -> "HexlaneError":
        """The exception of the kind that code belongs to."""
        name, text = result_name(code), result_text(code)
        # The range of refusals holds the link's own codes too (2501 to
        # 2509); the library's name tells which one a code is.
        if name.startswith("HX_ERR_TERMINAL_BASE+") or name.startswith("HX_ERR_TERMINAL_BASE-"):
            return TerminalRefused(code, name, text, code - TERMINAL_BASE)
        return _KINDS.get(code, HexlaneError)(code, name, text)


class TerminalRefused(HexlaneError):
    """The terminal answered with a non-zero status (`status`, a signed byte)."""

    def __init__(self, code: int, name: str, text: str, status: int) -> None:
        super().__init__(code, name, text)
        self.status = status
        self.args = (code, name, text, status)

    def __str__(self) -> str:
        return f"the terminal refused with status {self.status} ({self.name or 'code'} {self.code})"


class NoAnswer(HexlaneError):
    """The terminal did not answer in time (2509)."""


class PortBusy(HexlaneError):
    """Another command runs on the port (2810), or a WiFi listener is open already (2507)."""


class LinkLost(HexlaneError):
    """The link broke (2503 to 2506), or its port is gone (2802: a WiFi terminal that left)."""


class Cancelled(HexlaneError):
    """The transfer was cancelled (2809), by the progress callback or its dialog."""


class InvalidArgument(HexlaneError, ValueError):
    """An argument is out of its range (2807): a text too long, a name not 8.3, ..."""


_KINDS: Dict[int, Type[HexlaneError]] = {
    2509: NoAnswer,
    2810: PortBusy,
    2507: PortBusy,
    2503: LinkLost,
    2504: LinkLost,
    2505: LinkLost,
    2506: LinkLost,
    2802: LinkLost,
    2809: Cancelled,
    2807: InvalidArgument,
}


def check(code: int, cause: Optional[BaseException] = None) -> None:
    """Raises the exception of a non-zero result."""
    if code:
        raise HexlaneError.from_code(code) from cause
