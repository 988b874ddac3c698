"""Loading the library, versions, and result codes as exceptions."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import hexlane
from conftest import PYTHON, REPO, python_env

PACKAGE = Path(hexlane.__file__).parent


def test_versions_agree_with_the_header() -> None:
    header = (REPO / "include" / "hexlane" / "version.h").read_text()
    parts = [re.search(rf"HEXLANE_VERSION_{k} (\d+)", header).group(1) for k in ("MAJOR", "MINOR", "PATCH")]  # type: ignore[union-attr]
    assert hexlane.__version__ == ".".join(parts)
    assert hexlane.library_version() == hexlane.__version__


def _import(env: dict[str, str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([PYTHON, "-c", "import hexlane; print(hexlane.library_path())"], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=60)


def test_a_named_library_is_the_only_one_tried(tmp_path: Path) -> None:
    missing = str(tmp_path / "nowhere" / "libhexlane.so.0")
    run = _import(python_env(HEXLANE_LIBRARY=missing), tmp_path)
    assert run.returncode != 0
    assert "ImportError" in run.stderr and f"HEXLANE_LIBRARY: {missing}: no such file" in run.stderr


def test_without_a_library_the_error_says_where_it_looked(tmp_path: Path) -> None:
    # A copy of the package with no library beside it, on a system without one.
    copy = tmp_path / "hexlane"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("*.so*", "*.dll", "__pycache__"))
    env = python_env(HEXLANE_LIBRARY=None, PYTHONPATH=str(tmp_path), LD_LIBRARY_PATH=str(tmp_path))
    run = _import(env, tmp_path)
    assert run.returncode != 0
    assert f"beside the package: {copy / 'libhexlane.so.0'}: no such file" in run.stderr
    assert "the system's library path: libhexlane.so.0" in run.stderr


def test_the_copy_beside_the_package_comes_before_the_system(tmp_path: Path) -> None:
    beside = PACKAGE / "libhexlane.so.0"
    if not beside.exists() and not os.environ.get("HEXLANE_PYTHON_INSTALLED"):
        pytest.skip("run from the sources, without a library beside the package")
    run = _import(python_env(HEXLANE_LIBRARY=None), tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(beside)


@pytest.mark.parametrize(
    "code, kind, status",
    [
        (2509, hexlane.NoAnswer, None),
        (2810, hexlane.PortBusy, None),
        (2507, hexlane.PortBusy, None),
        (2503, hexlane.LinkLost, None),
        (2802, hexlane.LinkLost, None),
        (2809, hexlane.Cancelled, None),
        (2807, hexlane.InvalidArgument, None),
        (2603, hexlane.TerminalRefused, 3),
        (2601, hexlane.TerminalRefused, 1),
        (2599, hexlane.TerminalRefused, -1),
        (2472, hexlane.TerminalRefused, -128),
        (2727, hexlane.TerminalRefused, 127),
        (2600, hexlane.HexlaneError, None),
        (2850, hexlane.HexlaneError, None),
    ],
)
def test_each_code_raises_its_kind(code: int, kind: type, status: int) -> None:
    from hexlane._errors import check

    with pytest.raises(hexlane.HexlaneError) as caught:
        check(code)
    e = caught.value
    assert type(e) is kind and e.code == code
    assert e.name == hexlane.result_name(code) and e.text == hexlane.result_text(code)
    if status is not None:
        assert isinstance(e, hexlane.TerminalRefused) and e.status == status


def test_errors_carry_the_library_names_and_sentences() -> None:
    e = hexlane.HexlaneError.from_code(2509)
    assert (e.name, e.text) == ("HX_ERR_TIMEOUT", "the terminal did not answer in time")
    assert "2509" in str(e) and isinstance(hexlane.HexlaneError.from_code(2807), ValueError)
    assert hexlane.HexlaneError.from_code(2603).name == "HX_ERR_TERMINAL_BASE+3"
