"""Commands, transfers, messages and channels with simulated WiFi terminals."""

from __future__ import annotations

import itertools
import os
import time
from datetime import datetime
from pathlib import Path
from typing import List

import pytest

import hexlane
from conftest import Wifi


def test_identity_and_settings(wifi: Wifi) -> None:
    t = wifi.terminal("--info", "1=MODEL-7", "--info", "8=20250102", "--protocol", "3.-2")
    info = t.info()
    assert info.model == "MODEL-7" and info.build_date == "20250102" and info.serial_number.startswith("SIM")
    assert t.protocol_version() == (3, -2)
    assert t.address == "127.0.0.2"
    t.set_time(datetime(2026, 5, 17, 9, 8, 7))
    t.set_agent_ids("AGENT01", "AGENT02")
    t.set_service_ids("SERVICE1", "EXTRA")
    assert t.service_ids() == ("SERVICE1", "EXTRA")
    with pytest.raises(hexlane.InvalidArgument):
        t.set_agent_ids("AB", "AGENT02")


def test_folders_and_files(wifi: Wifi, tmp_path: Path) -> None:
    t = wifi.terminal()
    src = tmp_path / "r1.txt"
    src.write_bytes(b"report\r\n" * 100)
    t.mkdir("\\DATA")
    t.push(src, "\\DATA\\R1.TXT")
    before = datetime.now().replace(microsecond=0)
    entries = {e.name: e for e in t.listdir("\\")}
    assert entries["DATA"].is_dir
    files = t.listdir("\\DATA")
    assert [(e.name, e.size, e.is_dir) for e in files] == [("R1.TXT", 800, False)]
    assert files[0].modified is not None and abs((files[0].modified - before).total_seconds()) < 120
    t.rename("\\DATA\\R1.TXT", "REPORT.TXT")
    assert [e.name for e in t.listdir("\\DATA")] == ["REPORT.TXT"]
    with pytest.raises(hexlane.InvalidArgument):
        t.rename("\\DATA\\REPORT.TXT", "NOT-EIGHT-THREE")
    t.remove("\\DATA\\REPORT.TXT")
    t.rmdir("\\DATA")
    assert [e.name for e in t.listdir("\\")] == []
    size = t.disk_size(0)
    assert size.total == size.used + size.free and size.total > 0
    t.push(src, "LEFT.TXT")
    assert t.disk_size(0).used > size.used
    t.format(0)
    assert t.listdir("\\") == [] and t.disk_size(0) == size
    with pytest.raises(hexlane.TerminalRefused) as refused:
        t.rmdir("\\NONE")
    assert refused.value.status != 0
    with pytest.raises(ValueError):
        t.listdir("pdt")
    assert isinstance(t.text_listing(), list)


def test_push_and_pull_report_progress_to_each_call(wifi: Wifi, tmp_path: Path) -> None:
    t = wifi.terminal()
    src = tmp_path / "big.bin"
    src.write_bytes(os.urandom(100 * 1024 + 7))
    pushed: List[hexlane.Progress] = []
    t.push(src, "BIG.BIN", progress=pushed.append)
    pulled: List[hexlane.Progress] = []
    t.pull("BIG.BIN", tmp_path / "back.bin", progress=pulled.append)
    assert (tmp_path / "back.bin").read_bytes() == src.read_bytes()
    for seen, file in ((pushed, str(src)), (pulled, "BIG.BIN")):
        percents = [p.file_percent for p in seen]
        assert percents == sorted(percents) and percents[-1] == 100 and len(set(percents)) > 50
        assert seen[-1].total_percent == 100 and (seen[-1].files_done, seen[-1].files_total) == (1, 1)
        assert {p.file for p in seen} == {file}


def test_a_failed_pull_leaves_the_local_file_alone(wifi: Wifi, tmp_path: Path) -> None:
    t = wifi.terminal()
    keep = tmp_path / "keep.dat"
    keep.write_bytes(b"precious")
    with pytest.raises(hexlane.TerminalRefused):
        t.pull("\\MISSING.DAT", keep)
    assert keep.read_bytes() == b"precious"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.dat", "sim0"]
    # And a pull that works replaces it, keeping its permissions.
    keep.chmod(0o640)
    src = tmp_path / "new.dat"
    src.write_bytes(b"fresh content")
    t.push(src, "NEW.DAT")
    t.pull("NEW.DAT", keep)
    assert keep.read_bytes() == b"fresh content" and keep.stat().st_mode & 0o777 == 0o640


def test_raising_in_the_callback_cancels_the_transfer(wifi: Wifi, tmp_path: Path) -> None:
    t = wifi.terminal()
    src = tmp_path / "big.bin"
    src.write_bytes(os.urandom(200 * 1024))

    class Enough(Exception):
        pass

    def stop_halfway(p: hexlane.Progress) -> None:
        if p.file_percent >= 50:
            raise Enough()

    with pytest.raises(hexlane.Cancelled) as caught:
        t.push(src, "BIG.BIN", progress=stop_halfway)
    assert isinstance(caught.value.__cause__, Enough) and caught.value.code == 2809
    # The port works on: the same file goes whole.
    t.push(src, "BIG.BIN")
    with pytest.raises(hexlane.Cancelled) as caught:
        t.pull("BIG.BIN", tmp_path / "back.bin", progress=stop_halfway)
    assert isinstance(caught.value.__cause__, Enough)
    assert not (tmp_path / "back.bin").exists()
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".part")] == []
    assert t.listdir("\\")[0].size == 200 * 1024


def test_batch_scrambled_and_firmware(wifi: Wifi, tmp_path: Path) -> None:
    t = wifi.terminal("--install-ms", "50")
    names = []
    for i in range(3):
        p = tmp_path / f"f{i}.dat"
        p.write_bytes(bytes([i]) * (3000 + i))
        names.append(p)
    t.mkdir("\\B")
    seen: List[hexlane.Progress] = []
    assert t.push_batch(names, "\\B", progress=seen.append) == ["\\B\\f0.dat", "\\B\\f1.dat", "\\B\\f2.dat"]
    assert sorted((e.name, e.size) for e in t.listdir("\\B")) == [("F0.DAT", 3000), ("F1.DAT", 3001),
                                                                  ("F2.DAT", 3002)]
    assert seen[-1].files_done == 3 and seen[-1].files_total == 3 and seen[-1].total_percent == 100

    plain = tmp_path / "plain.txt"
    plain.write_bytes(b"the plain content\r\n" * 50)
    hexlane.encrypt_file(plain, tmp_path / "scrambled.bin")
    assert (tmp_path / "scrambled.bin").read_bytes() != plain.read_bytes()
    t.push_scrambled(tmp_path / "scrambled.bin", "PLAIN.TXT")
    t.pull("PLAIN.TXT", tmp_path / "back.txt")
    assert (tmp_path / "back.txt").read_bytes() == plain.read_bytes()

    image = tmp_path / "fw.bin"
    image.write_bytes(os.urandom(5000))
    phases: List[str] = []
    t.install_firmware(image, progress=lambda p: phases.append(p.phase))
    assert "Terminal Upgrade FW...." in phases

    def refuse(p: hexlane.Progress) -> None:
        raise OSError("display gone")

    # An upgrade goes on to its end; the callback's exception comes after.
    with pytest.raises(OSError, match="display gone"):
        t.install_firmware(image, progress=refuse)
    assert t.info().model


def test_the_terminals_messages_arrive_in_order(wifi: Wifi, tmp_path: Path) -> None:
    script = tmp_path / "messages.txt"
    # Data with zero bytes inside and at its end comes out whole.
    script.write_bytes(b"100 msg JOB 1 first two\0boxes\0\n50 msg:0 JOB 2 second\n50 msg JOB 3 third @2957\n")
    t = wifi.terminal("--script", str(script))
    got = list(itertools.islice(t.messages(timeout=10), 3))
    assert [(m.kind, m.text2, m.text3, m.data[:10]) for m in got] == [
        (1, "1", "first", b"two\0boxes\0"), (0, "2", "second", b""), (1, "3", "third", b"ABCDEFGHIJ")]
    assert got[0].data == b"two\0boxes\0" and len(got[2].data) == 2957 and {m.slot for m in got} == {0, 1, 2}
    assert list(t.messages(timeout=0.2)) == []


def test_messages_and_channels_to_the_terminal(wifi: Wifi) -> None:
    t = wifi.terminal("--echo-channels")
    t.send_message("JOB", "12", "Pick aisle 4", b"two boxes")
    t.scan(b"4006381333931")
    with pytest.raises(hexlane.InvalidArgument):
        t.send_message("TOOLONG", "", "")
    t.channel_send(161, b"order 4711" * 300)
    assert t.channel_receive(161, timeout=10) == (161, b"order 4711" * 300)
    t.channel_send(160, b"single")
    assert t.channel_receive(0, timeout=10) == (160, b"single")
    with pytest.raises(hexlane.InvalidArgument):
        t.channel_send(170, b"x")


def test_listener_rules(wifi: Wifi) -> None:
    with pytest.raises(hexlane.PortBusy):
        hexlane.WifiListener(wifi.port + 1, "127.0.0.1")
    started = time.monotonic()
    with pytest.raises(hexlane.NoAnswer):
        wifi.listener.wait_for_terminal(timeout=0.3)
    assert time.monotonic() - started < 10
    wifi.start(count=2, first="127.0.0.20")
    a = wifi.listener.wait_for_terminal(timeout=20)
    b = wifi.listener.wait_for_terminal(timeout=20)
    assert {a.address, b.address} == {"127.0.0.20", "127.0.0.21"}
    assert wifi.listener.terminals() == [a, b] or wifi.listener.terminals() == [b, a]
    a.close()
    with pytest.raises(ValueError):
        a.info()
    wifi.listener.close()
    assert b.closed


def test_a_terminal_that_leaves_gives_link_lost(wifi: Wifi) -> None:
    sim = wifi.start(serve=False)
    t = wifi.listener.wait_for_terminal(timeout=20)
    sim.stop()
    deadline = time.monotonic() + 20
    while wifi.listener.terminals() and time.monotonic() < deadline:
        time.sleep(0.05)
    with pytest.raises(hexlane.LinkLost):
        t.info()
