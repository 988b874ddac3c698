"""A simulated terminal on a serial line (a pty)."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterator, List

import pytest

import hexlane
from conftest import Sim


@pytest.fixture
def serial(tmp_path: Path) -> Iterator[hexlane.Terminal]:
    sim = Sim(["--pty", "--info", "1=SERIAL-1"], tmp_path / "sim")
    device = sim.first_line()
    os.environ["HEXLANE_COM9"] = device  # the transport's device of COM9
    try:
        t = hexlane.open_serial(9)
        yield t
        t.close()
    finally:
        del os.environ["HEXLANE_COM9"]
        sim.stop()


def test_commands_and_transfers_over_a_serial_line(serial: hexlane.Terminal, tmp_path: Path) -> None:
    assert serial.info().model == "SERIAL-1" and serial.address is None
    src = tmp_path / "s.bin"
    src.write_bytes(os.urandom(20000))
    seen: List[hexlane.Progress] = []
    serial.push(src, "S.BIN", progress=seen.append)
    serial.pull("S.BIN", tmp_path / "back.bin")
    assert (tmp_path / "back.bin").read_bytes() == src.read_bytes()
    assert seen[-1].total_percent == 100
    with pytest.raises(hexlane.TerminalRefused):
        serial.remove("\\NONE.TXT")


def test_a_port_that_cannot_be_opened(tmp_path: Path) -> None:
    os.environ["HEXLANE_COM8"] = str(tmp_path / "no-such-device")
    try:
        with pytest.raises(hexlane.HexlaneError) as caught:
            hexlane.open_serial(8)
        assert caught.value.code == 2501
    finally:
        del os.environ["HEXLANE_COM8"]


def test_a_usb_terminal(tmp_path: Path) -> None:
    usb = tmp_path / "usb"
    usb.mkdir()
    sim = Sim(["--pty", "--usb-dir", str(usb), "--info", "1=USB-1"], tmp_path / "sim")
    sim.first_line()
    os.environ["HEXLANE_USB_DIR"] = str(usb)
    try:
        assert len(hexlane.usb_devices()) == 1
        with hexlane.open_usb(0) as t:
            assert t.info().model == "USB-1"
        with pytest.raises(hexlane.HexlaneError):
            hexlane.open_usb(5)
    finally:
        del os.environ["HEXLANE_USB_DIR"]
        sim.stop()
