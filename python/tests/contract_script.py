"""A user's script, with only the package's contract names: listen, take the
first terminal, read its information, push and pull a file with progress,
and see the terminal refuse a folder that exists. Usage: PORT FOLDER"""

import sys
from pathlib import Path

import hexlane

port, folder = int(sys.argv[1]), Path(sys.argv[2])
seen: list[hexlane.Progress] = []
with hexlane.WifiListener(port, address="127.0.0.1") as listener:
    terminal = listener.wait_for_terminal(timeout=20)
    info = terminal.info()
    print("model", info.model, "serial", info.serial_number)
    (folder / "out.dat").write_bytes(bytes(range(256)) * 40)
    terminal.push(folder / "out.dat", "OUT.DAT", progress=seen.append)
    terminal.pull("OUT.DAT", folder / "back.dat", progress=seen.append)
    assert (folder / "back.dat").read_bytes() == (folder / "out.dat").read_bytes()
    assert all(isinstance(p, hexlane.Progress) for p in seen) and seen[-1].total_percent == 100
    terminal.mkdir("\\KEEP")
    try:
        terminal.mkdir("\\KEEP")
    except hexlane.TerminalRefused as e:
        print("refused with status", e.status, "code", e.code)
    else:
        sys.exit("the second mkdir was not refused")
    terminal.close()
print("progress", len(seen))
