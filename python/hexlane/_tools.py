"""The file tools: scrambling, data file conversion, reading package files."""

from __future__ import annotations

import ctypes
from typing import Optional, Sequence

from ._errors import HexlaneError, check
from ._library import lib
from ._text import PathLike, local_path


def encrypt_file(source: PathLike, target: Optional[PathLike] = None) -> None:
    """Scrambles source into target (source itself when target is None), as
    push_scrambled() and the terminals read it."""
    check(lib.HX_EncryptFile(local_path(source), None if target is None else local_path(target)))


def _widths(widths: Optional[Sequence[int]]) -> Optional[bytes]:
    return None if widths is None else ",".join(str(w) for w in widths).encode("ascii")


def _separator(sep: Optional[str]) -> int:
    if sep is None:
        return 0
    raw = sep.encode("cp1252")
    if len(raw) != 1 or raw == b"\0":
        raise ValueError(f"separator {sep!r} is not one character")
    return raw[0]


def convert_file(source: PathLike, target: PathLike, fields: int, source_separator: Optional[str] = None,
                 source_widths: Optional[Sequence[int]] = None, target_separator: Optional[str] = None,
                 target_widths: Optional[Sequence[int]] = None) -> None:
    """Converts a data file of CR LF records between delimited and fixed-width
    layouts: a separator for a delimited side, widths for a fixed-width one."""
    check(lib.HX_ConvertFile(local_path(source), local_path(target), _separator(source_separator),
                             _widths(source_widths), fields, _separator(target_separator), _widths(target_widths)))


def decrypt_package(path: PathLike) -> bytes:
    """The plain content of a package file the database built (tag 1000, then its records)."""
    size = 64 * 1024
    while True:
        buf = ctypes.create_string_buffer(size)
        length = ctypes.c_int32(size)
        r = lib.HXX_DecryptPackage(local_path(path), buf, ctypes.byref(length))
        if r == 2806 and length.value > size:
            size = length.value
            continue
        check(r)
        if length.value > size:
            raise HexlaneError.from_code(2806)
        return buf.raw[: length.value]
