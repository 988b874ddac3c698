"""The package as a user's script drives it, and the example beside it."""

from __future__ import annotations

import subprocess
from pathlib import Path

from conftest import PYTHON, REPO, Sim, free_port, python_env

HERE = Path(__file__).parent


def test_the_contract_script_runs_against_the_simulator(tmp_path: Path) -> None:
    port = free_port()
    sim = Sim(["--connect", f"127.0.0.1:{port}", "--wait", "20", "--info", "1=MODEL-PY"], tmp_path / "sim")
    try:
        run = subprocess.run([PYTHON, str(HERE / "contract_script.py"), str(port), str(tmp_path)],
                             capture_output=True, text=True, timeout=120, env=python_env())
    finally:
        sim.stop()
    assert run.returncode == 0, run.stderr
    assert "model MODEL-PY serial SIM" in run.stdout
    assert "refused with status" in run.stdout
    assert int(run.stdout.split("progress ")[1]) > 2


def test_the_example_pushes_to_every_terminal(tmp_path: Path) -> None:
    port = free_port()
    data = tmp_path / "PRICES.DAT"
    data.write_bytes(b"x" * 30000)
    sim = Sim(["--connect", f"127.0.0.1:{port}", "--wait", "20", "--count", "3", "--from", "127.0.0.40"],
              tmp_path / "sims")
    try:
        run = subprocess.run([PYTHON, str(REPO / "python" / "examples" / "push_to_all.py"), "--port", str(port),
                              "--address", "127.0.0.1", "--wait", "20", "--expect", "3", str(data)],
                             capture_output=True, text=True, timeout=120, env=python_env())
    finally:
        sim.stop()
    assert run.returncode == 0, run.stderr
    for n in (40, 41, 42):
        assert f"127.0.0.{n}: pushed PRICES.DAT" in run.stdout
    stored = list((tmp_path / "sims").rglob("PRICES.DAT"))
    assert len(stored) == 3 and all(p.read_bytes() == data.read_bytes() for p in stored)
    assert "100%" in run.stdout
