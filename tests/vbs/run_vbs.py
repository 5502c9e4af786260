#!/usr/bin/python3
"""Runs one VBScript test under Wine's script host and judges it by what it printed.

The script host of Wine ends with exit code 0 even after an uncaught run-time error, so a script
counts as passed only when it reached its last line ("# done"), printed no "not ok" line and
exited with 0. The counts of "ok" and "not ok" lines go to the results folder.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from winerun import run_wine  # noqa: E402


def main():
    script, results = sys.argv[1], sys.argv[2]
    name = os.path.splitext(os.path.basename(script))[0]
    counts = os.path.join(results, "vbs_%s.counts" % name)
    if os.path.exists(counts):
        os.remove(counts)
    returncode, out, _ = run_wine(["cscript", "//nologo", "Z:" + script.replace("/", "\\")], merge=True)
    sys.stdout.write(out)
    lines = out.splitlines()
    passed = sum(1 for l in lines if l.startswith("ok - "))
    failed = sum(1 for l in lines if l.startswith("not ok - "))
    done = bool(lines) and lines[-1].strip() == "# done"
    if not done:
        print("run_vbs: the script stopped before its end (a run-time error?)")
        failed += 1
    if returncode != 0 and failed == 0:
        failed = 1
    with open(counts, "w") as f:
        f.write("%d %d\n" % (passed, failed))
    return 0 if failed == 0 and returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
