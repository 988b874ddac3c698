"""What the terminal commands return."""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime
from typing import Optional


@dataclass(frozen=True)
class TerminalInfo:
    """The terminal's information block."""

    model: str
    serial_number: str
    firmware_version: str
    boot_loader_version: str
    hardware_revision: str
    memory: str
    maker: str
    build_date: str


@dataclass(frozen=True)
class DiskSize:
    """A disk's size in the terminal's units (KiB on the simulator)."""

    total: int
    used: int
    free: int


@dataclass(frozen=True)
class Entry:
    """One entry of a folder listing."""

    name: str  #: "NAME.EXT", or "NAME" when there is no extension
    size: int
    modified: Optional[datetime]  #: None when the terminal's stamp is no valid time
    is_dir: bool
    attributes: int = 0  #: the terminal's attribute byte (0x10: a folder)


@dataclass(frozen=True)
class Message:
    """A message the terminal sent on its own (an inbox record)."""

    kind: int  #: 1 for a text message, 0 for scanner input
    text1: str
    text2: str
    text3: str
    data: bytes
    slot: int  #: the inbox slot it was taken from, 0 to 99
