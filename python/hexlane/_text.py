"""Texts between Python and the library.

Terminal texts (paths on the terminal, identifiers, messages) are 8-bit; they
are read as Windows-1252, and bytes that code page leaves undefined survive a
round trip as escapes, so a name read from a listing can always be given
back. Local paths use the system's own file name encoding.
"""

from __future__ import annotations

import os
from typing import Union

TERMINAL_ENCODING = "cp1252"

Text = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def terminal_bytes(text: Text) -> bytes:
    if isinstance(text, bytes):
        return text
    return text.encode(TERMINAL_ENCODING, "surrogateescape")


def terminal_text(raw: bytes) -> str:
    """The text of a fixed field: up to its first NUL."""
    return raw.split(b"\0", 1)[0].decode(TERMINAL_ENCODING, "surrogateescape")


def local_path(path: PathLike) -> bytes:
    if os.name == "nt":
        return os.fsdecode(path).encode("mbcs")
    return os.fsencode(path)
