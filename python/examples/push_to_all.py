#!/usr/bin/env python3
"""Lists the terminals that connect to a WiFi listener and pushes a file to
each of them, with a progress bar.

    push_to_all.py --port 7000 stock.dat            # to \\STOCK.DAT on each
    push_to_all.py --port 7000 --to DATA stock.dat  # to \\DATA\\STOCK.DAT
"""

from __future__ import annotations

import argparse
import os
import sys
import time

import hexlane


def bar(label: str, p: hexlane.Progress) -> None:
    done = p.file_percent * 30 // 100
    sys.stdout.write(f"\r  {label} [{'#' * done}{'-' * (30 - done)}] {p.file_percent:3d}%")
    sys.stdout.flush()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file")
    ap.add_argument("--port", type=int, default=7000)
    ap.add_argument("--address", default="0.0.0.0", help="the local address to listen on")
    ap.add_argument("--to", default="", help="folder on the terminals")
    ap.add_argument("--wait", type=float, default=10, help="seconds to wait for terminals")
    ap.add_argument("--expect", type=int, default=0, help="stop waiting once this many have connected")
    a = ap.parse_args()

    name = os.path.basename(a.file).upper()
    remote = f"{a.to}\\{name}" if a.to else name
    with hexlane.WifiListener(a.port, a.address) as listener:
        # Terminals connect on their own: take the list once it has been
        # still for a second, or once as many as expected are there.
        deadline, still, count = time.monotonic() + a.wait, time.monotonic(), 0
        while time.monotonic() < deadline and not (a.expect and count >= a.expect):
            n = len(listener.terminals())
            if n != count:
                count, still = n, time.monotonic()
            elif n and not a.expect and time.monotonic() - still > 1:
                break
            time.sleep(0.05)
        terminals = listener.terminals()
        print(f"{len(terminals)} terminal(s) connected")
        for t in terminals:
            info = t.info()
            print(f"  {t.address}: {info.model}, serial {info.serial_number}, firmware {info.firmware_version}")
        failed = 0
        for t in terminals:
            label = t.address or hex(t.handle)

            def show(p: hexlane.Progress) -> None:
                bar(label, p)

            try:
                t.push(a.file, remote, progress=show)
                print(f"\n{t.address}: pushed {remote} ({os.path.getsize(a.file)} bytes)")
            except hexlane.HexlaneError as e:
                print(f"\n{t.address}: {e}")
                failed += 1
    return 1 if failed or not terminals else 0


if __name__ == "__main__":
    sys.exit(main())
