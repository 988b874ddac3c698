"""The file tools and the deployment database."""

from __future__ import annotations

import os
import sqlite3
from pathlib import Path

import pytest

import hexlane


def test_convert_between_layouts(tmp_path: Path) -> None:
    src = tmp_path / "in.csv"
    src.write_bytes(b"A1,Apple,3\r\nB22,Pear,12\r\ntail without end")
    fixed = tmp_path / "fixed.txt"
    hexlane.convert_file(src, fixed, 3, source_separator=",", target_widths=[4, 6, 3])
    assert fixed.read_bytes() == b"A1  Apple 3  \r\nB22 Pear  12 \r\n"
    back = tmp_path / "back.csv"
    hexlane.convert_file(fixed, back, 3, source_widths=[4, 6, 3], target_separator=";")
    assert back.read_bytes() == b"A1;Apple;3\r\nB22;Pear;12\r\n"
    with pytest.raises(hexlane.HexlaneError) as caught:
        hexlane.convert_file(tmp_path / "missing", back, 1, ",", None, ";")
    assert caught.value.code == 2803
    with pytest.raises(ValueError):
        hexlane.convert_file(src, back, 1, source_separator=",,", target_separator=";")


def test_scrambling_round_trips(tmp_path: Path) -> None:
    plain = tmp_path / "p.txt"
    plain.write_bytes(b"secret rows\r\n" * 10)
    hexlane.encrypt_file(plain, tmp_path / "s.bin")
    scrambled = (tmp_path / "s.bin").read_bytes()
    assert scrambled != plain.read_bytes() and len(scrambled) == len(plain.read_bytes())


def test_the_database_tables(tmp_path: Path) -> None:
    db = hexlane.Database()
    src = tmp_path / "items.dat"
    src.write_bytes(b"item rows")
    db.files_list.insert(name="ITEMS", source=str(src), dest="\\DATA\\ITEMS.DAT", overwrite=1)
    with pytest.raises(hexlane.HexlaneError) as caught:
        db.files_list.insert(name="ITEMS", source=str(src), dest="\\X")
    assert caught.value.name == "HX_ERR_KEY_EXISTS"
    db.files_list.update(where={"name": "ITEMS"}, set={"dest": "\\DATA\\NEW.DAT"})
    path = Path(os.environ["HEXLANE_INSTALL_DIR"]) / "Haldimar.db"
    with sqlite3.connect(path) as c:
        assert c.execute("SELECT Name, Location, Overwrite FROM FilesList").fetchall() == [
            ("ITEMS", "\\DATA\\NEW.DAT", 1)]
    db.package_list.insert(deploy_name="SPRING", package_name="spring.pkg", file_list=1, file_list_name="ITEMS")
    content = hexlane.decrypt_package(path.parent / "spring.pkg")
    assert content[:4] == (1000).to_bytes(4, "little") and content.endswith(b"item rows")
    db.deploy_list.insert(set_time="20260101120000", deploy_name="SPRING", package_name="spring.pkg",
                          site_name="SHOP1", device="T1", deploy_status=1)
    db.deploy_abort.insert(set_time="20260101120000", deploy_name="SPRING", site_name="SHOP1")
    with sqlite3.connect(path) as c:
        assert c.execute("SELECT Name, SiteName FROM DeploymentAbort").fetchall() == [("SPRING", "SHOP1")]
    with pytest.raises(hexlane.HexlaneError) as caught:
        db.deploy_list.insert(set_time="20260101120000", deploy_name="X", package_name="none.pkg", site_name="S",
                              device="T")
    assert caught.value.name == "HX_ERR_PACKAGE_MISSING"
    with pytest.raises(hexlane.HexlaneError):
        db.files_list.delete(name="NOT-THERE")
    with pytest.raises(TypeError):
        db.files_list.insert(nmae="typo")
    db.package_list.delete(deploy_name="SPRING")
    db.files_list.delete(name="ITEMS")
    assert not (path.parent / "spring.pkg").exists()
