#!/usr/bin/python3
"""The device program's own work per item against the number of items on the handheld.

For each size N (default 1000 and 10000): a fresh emulated handheld seeded with N mails (inbox), N
contacts, N tasks and N appointments (syncseed.exe device), then devicebench.exe on it, which calls the
device program's read-outs and imports as a run calls them, without a desktop and without the link:
the first read-out (no item known yet), the import of N new items of each kind, a read-out in which
every item (2 N of each kind by then) is paired and unchanged, and the import of changes to the N
seeded items of each kind. Prints each step's milliseconds per item at each size, and the ratio of the
per-item cost at each size to the first size's: a cost per item that does not grow with the handheld
shows about 1.

Runs in a scratch folder with its own Wine prefix; it does not listen on any port.

Usage: bench/device_bench.py [--tree out/win64] [--sizes 1000,10000] [--keep]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
from winerun import run_wine  # noqa: E402


def winpath(path, env):
    return subprocess.run(["winepath", "-w", path], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


def wine_ok(args, env, what, timeout=7200):
    code, out, err = run_wine(args, env=env, timeout=timeout, merge=True)
    if code != 0:
        sys.exit("%s failed (%d):\n%s" % (what, code, out))
    return out


def bench_size(n, root, bin_dir, env):
    device = os.path.join(root, "device%d" % n)
    wine_ok([os.path.join(bin_dir, "syncseed.exe"), "device", winpath(device, env), str(n)], env, "seeding")
    out = wine_ok([os.path.join(bin_dir, "devicebench.exe"), winpath(device, env), str(n)], env, "devicebench")
    steps = {}
    for line in out.splitlines():
        parts = line.split()
        # "<step words> <kind> <count> items <ms> ms <ms/item> ms/item"
        if len(parts) >= 8 and parts[-1] == "ms/item":
            step = " ".join(parts[:-7])
            steps[(step, parts[-7])] = (int(parts[-6]), float(parts[-4]), float(parts[-2]))
            print("N=%d  %s" % (n, line), flush=True)
    shutil.rmtree(device, ignore_errors=True)
    return steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tree", default=os.path.join(HERE, "..", "out", "win64"))
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    bin_dir = os.path.join(os.path.abspath(args.tree), "bin")
    sizes = [int(s) for s in args.sizes.split(",") if s.strip()]
    root = tempfile.mkdtemp(prefix="device_bench.")
    env = dict(os.environ)
    env.update({"WINEPREFIX": os.path.join(root, "prefix"), "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "de_DE.UTF-8", "TZ": "Europe/Berlin"})
    try:
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.Popen(["wineserver", "-p"], env=env).wait()
        results = [(n, bench_size(n, root, bin_dir, env)) for n in sizes]
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
        if args.keep:
            print("scratch folder kept: " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)

    base_n, base = results[0]
    print()
    print("%-20s %-13s" % ("step", "kind") + "".join(" | %9s ms/item" % ("N=%d" % n) for n, _ in results)
          + "".join(" | ratio x%g" % (n / base_n) for n, _ in results[1:]))
    for key in base:
        row = "%-20s %-13s" % key
        for _, steps in results:
            row += " | %16.3f" % steps[key][2] if key in steps else " | %16s" % "-"
        for _, steps in results[1:]:
            row += " | %9.1f" % (steps[key][2] / base[key][2]) if key in steps and base[key][2] else " | %9s" % "-"
        print(row)
    print("ms/item: the step's milliseconds over the items it handled; ratio: the cost per item against the "
          "first size's (1 when it does not grow with the handheld)")


if __name__ == "__main__":
    main()
