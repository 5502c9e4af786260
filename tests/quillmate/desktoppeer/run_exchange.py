#!/usr/bin/env python3
"""One whole run of the device program against the desktop peer, on an emulated handheld.

    run_exchange.py QUILLMATE_EXE HANDHELD_EXE SCENARIO.json REPORT.json [--handheld DIR] [--port N]

Without --handheld a fresh seeded handheld is made in a temporary folder. The peer listens
before the device program starts; afterwards the handheld is listed with "handheld dump"
into the report ("handheld_dump"), together with the program's exit code and output, so that
a test can check what was applied. The exit status is the peer's: 0 for a complete run
whose checks all passed.
"""

import argparse
import json
import os
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "common"))
import desktoppeer  # noqa: E402
from winerun import run_wine  # noqa: E402


def exchange(program, handheld, scenario, port=desktoppeer.PORT, timeout=120):
    """Runs the device program on the handheld against a peer playing the scenario; the peer's
    report with the program's exit code and output, or None when the peer could not listen."""
    listening = threading.Event()
    result = {}
    peer = desktoppeer.Peer(scenario, port, lambda _: listening.set())
    thread = threading.Thread(target=lambda: result.setdefault("report", peer.run(timeout)), daemon=True)
    thread.start()
    if not listening.wait(10):
        return None
    env = dict(os.environ, HANDHELD_DIR=handheld)
    code, out, _ = run_wine([program], env=env, timeout=timeout, merge=True)
    thread.join(timeout)
    report = result.get("report") or {"ok": False, "errors": ["the peer did not finish"]}
    report["device_exit_code"] = code
    report["device_output"] = out[-20000:]
    return report


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("quillmate")
    ap.add_argument("handheld_tool")
    ap.add_argument("scenario")
    ap.add_argument("report")
    ap.add_argument("--handheld")
    ap.add_argument("--port", type=int, default=desktoppeer.PORT)
    ap.add_argument("--timeout", type=float, default=120)
    args = ap.parse_args(argv)

    scratch = tempfile.TemporaryDirectory(prefix="quillmate-run-")
    hh = args.handheld
    if not hh:
        hh = os.path.join(scratch.name, "handheld")
        code, out, err = run_wine([args.handheld_tool, "init", hh])
        if code != 0:
            print("handheld init failed (%d): %s%s" % (code, out, err), file=sys.stderr)
            return 2

    report = exchange(args.quillmate, hh, desktoppeer.load_scenario(args.scenario), args.port, args.timeout)
    if report is None:
        print("the peer does not listen", file=sys.stderr)
        return 2
    dcode, dump, derr = run_wine([args.handheld_tool, "dump", hh])
    report["handheld_dump"] = dump if dcode == 0 else "dump failed (%d): %s" % (dcode, derr)
    with open(args.report, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1, sort_keys=True)
    for e in report["errors"]:
        print("run_exchange: " + e, file=sys.stderr)
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
