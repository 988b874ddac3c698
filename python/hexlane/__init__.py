"""Hexlane for Python: handheld data terminals over the Hexlane library.

    import hexlane
    with hexlane.WifiListener(7000) as listener:
        t = listener.wait_for_terminal(timeout=30)
        print(t.info().model)
        t.push("stock.dat", "\\\\DATA\\\\STOCK.DAT", progress=print)

Every failure of the library raises HexlaneError (TerminalRefused, NoAnswer,
PortBusy, LinkLost, Cancelled, InvalidArgument by kind). Calls wait with the
GIL released, so threads can drive several terminals at once.
"""

from ._errors import (
    Cancelled,
    HexlaneError,
    InvalidArgument,
    LinkLost,
    NoAnswer,
    PortBusy,
    TerminalRefused,
    result_name,
    result_text,
)
from ._library import lib as _lib
from ._library import path as _path
from ._database import Database, Table
from ._ports import WifiListener, open_serial, open_usb, usb_devices
from ._progress import Progress, ProgressCallback
from ._terminal import Terminal
from ._tools import convert_file, decrypt_package, encrypt_file
from ._types import DiskSize, Entry, Message, TerminalInfo
from ._version import __version__


def library_version() -> str:
    """The loaded library's version, "major.minor.patch"."""
    v = int(_lib.HXX_Version())
    return f"{v >> 16}.{(v >> 8) & 0xFF}.{v & 0xFF}"


def library_path() -> str:
    """Where the library was loaded from."""
    return _path


__all__ = [
    "Cancelled", "Database", "DiskSize", "Entry", "HexlaneError", "InvalidArgument", "LinkLost", "Message",
    "NoAnswer", "PortBusy", "Progress", "ProgressCallback", "Table", "Terminal", "TerminalInfo",
    "TerminalRefused", "WifiListener", "__version__", "convert_file", "decrypt_package", "encrypt_file",
    "library_path", "library_version", "open_serial", "open_usb", "result_name", "result_text", "usb_devices",
]
