#!/usr/bin/python3
"""Cost of a whole synchronisation run against the number of items.

For each size N (default 1000 and 10000): a fresh server share with the user alice and a fresh emulated
handheld, each seeded with N mails (inbox), N contacts, N tasks and N appointments of its own (bench
program syncseed.exe: the server's items through the object library, the handheld's through its stores),
then `quillet.exe -sync` until a run finds nothing to exchange (at most three runs): the first run
exchanges everything both ways; a second one may still carry what the first set in motion (the
server's fill-ins of the handheld's items go back once); the last finds nothing changed. Each run is timed from the program's start until its summary shows (or it ends, when there is
nothing to show); the time the summary stays up is not counted. Prints a table with items per second
(the items both sides hold at the end of the run, 8 N) and the ratio of each size's times to the first
size's against the ratio of the sizes: a run whose cost grows linearly shows about the same ratio.

Everything runs in a scratch folder with its own Wine prefix and a copy of the build's programs, so the
ID files that quillet.exe keeps beside itself and the settings it reads never touch the test prefix.

Usage: bench/sync_bench.py [--tree out/win64] [--sizes 1000,10000] [--timeout 3600] [--keep] [--trace LEVEL]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
from winerun import run_wine  # noqa: E402

SETTINGS_KEY = r"HKCU\Software\Zarvo\Orlenta Quillet\Settings"
KINDS = 4


def winpath(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True, check=True).stdout.strip()


def wine_ok(args, env, what, timeout=3600):
    code, out, err = run_wine(args, env=env, timeout=timeout, merge=True)
    if code != 0:
        sys.exit("%s failed (%d):\n%s" % (what, code, out))
    return out


def prepare_prefix(env, bin_dir):
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-w"], env=env, check=True)
    # Without a window manager under Xvfb, Wine waits for one whenever a managed window goes away.
    wine_ok(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"], env, "reg add")
    wine_ok(["regsvr32", "/s", winpath(os.path.join(bin_dir, "knapi32.dll"))], env, "regsvr32 knapi32")
    wine_ok(["reg", "add", SETTINGS_KEY, "/v", "NorixServer", "/d", r"KNTEST\alice", "/f"], env, "settings")
    # No question on the way: every change is taken without asking.
    for name in ("ConfirmDel", "ConfirmEdit"):
        wine_ok(["reg", "add", SETTINGS_KEY, "/v", name, "/t", "REG_DWORD", "/d", "0", "/f"], env, "settings")


def trust_flat_logon(share):
    """Lets the share take the desktop's password-less logon, which a fresh share refuses."""
    config = os.path.join(share, "SYSTEM", "server.ini")
    with open(config, "rb") as f:
        text = f.read()
    with open(config, "wb") as f:
        f.write(text.replace(b"TrustedFlatLogon=0", b"TrustedFlatLogon=1"))


def write_zarvo_ini(prefix, share, trace, level):
    text = ("[COMMON]\r\nServer=KNTEST\r\nLanguage=ENG\r\n"
            "[KNWIN, KNTEST]\r\nRootDir=%s\\\r\n"
            "[QUILLET]\r\nDebugLevel=%d\r\nDebugFile=%s\r\n") % (winpath(share), level, winpath(trace))
    with open(os.path.join(prefix, "drive_c", "windows", "ZARVO.INI"), "w", newline="") as f:
        f.write(text)


def device_counts(device):
    """Messages of the fullest folder (the inbox) and contacts, tasks and appointments of the handheld, from its store files."""
    pim = os.path.join(device, "pim")
    counts = []
    inbox = 0
    for folder in glob.glob(os.path.join(device, "mail", "*", "*")):
        if os.path.isdir(folder):
            inbox = max(inbox, len([name for name in os.listdir(folder) if name.endswith(".msg")]))
    counts.append(inbox)
    for name in ("contacts", "tasks", "appointments"):
        path = os.path.join(pim, name)
        counts.append(len(os.listdir(path)) if os.path.isdir(path) else 0)
    return "/".join(str(c) for c in counts)


def server_counts(env, bin_dir, ids=None):
    out = wine_ok([os.path.join(bin_dir, "syncseed.exe"), "count", "KNTEST", "alice", "geheim"], env, "count")
    if ids is not None:
        ids.update(line.split(" ", 2)[1:] for line in out.splitlines() if line.startswith("archive "))
    return next(("/".join(line.split()[1:]) for line in out.splitlines() if line.startswith("server")), "?")


def configure_archives(env, ids):
    """The inbox and the to-do list take part too: by default the run leaves tasks and mail out."""
    def add(key, name, value, kind="REG_DWORD"):
        wine_ok(["reg", "add", key, "/v", name, "/t", kind, "/d", str(value), "/f"], env, "archive settings")
    for group, archive, archive_type in (("Mail", "inbox", 1), ("Tasks", "tasks", 0)):
        key = SETTINGS_KEY + "\\" + group
        add(key, "IsGroupActive", 1)
        for n in range(1, 5):
            add(key, "IsTypeActive%d" % n, 1)
        entry = key + "\\Archive1"
        add(entry, "Path", ids[archive], "REG_SZ")
        add(entry, "Name", archive, "REG_SZ")
        for name, value in (("SyncType", 1), ("ArchiveType", archive_type), ("IsActive", 1), ("IsDefault", 1),
                            ("IsNoDelete", 1)):
            add(entry, name, value)


def timed_run(env, bin_dir, timeout, boxes):
    """Seconds until the summary (or the end), until the program ended, until the device program ended;
    whether the summary showed, the exit code and the message boxes of the run."""
    for attempt in range(20):
        if os.path.exists(boxes):
            os.remove(boxes)
        out = wine_ok([os.path.join(bin_dir, "syncseed.exe"), "run", winpath(os.path.join(bin_dir, "quillet.exe")),
                       str(timeout)], env, "syncseed run", timeout * 2 + 60)
        box_text = "".join(line[len("summary "):] + "\n" for line in out.splitlines() if line.startswith("summary "))
        if os.path.exists(boxes):
            with open(boxes, encoding="utf-8", errors="replace") as f:
                box_text = f.read()
        # The protocol's port is the machine's: a test run elsewhere may hold it. Nothing was done yet.
        if "initializing the Windows sockets" in box_text:
            print("    port 12345 busy, trying again", flush=True)
            time.sleep(10)
            continue
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0] == "run":
                return [int(p) / 1000.0 for p in parts[1:4]] + [parts[4] == "1", int(parts[5]), box_text]
        sys.exit("syncseed run printed no time:\n" + out)
    sys.exit("port 12345 stayed busy")


# Phases of a run as the desktop's trace marks them (level 5): from the first mark to the next.
PHASE_MARKS = (("start-up", "ListenThread: start"), ("receive", "ReceiveThread ended"),
               ("read-out", "ReadOutThread: end"), ("compare", "SyncAllItems: send-back"),
               ("send-back", "SyncAllItems: write-back"), ("write-back", "FinishSync: ID files"),
               ("ID files", "ListenThread: end"))


def phase_seconds(trace):
    """Seconds of each phase of a run from its trace: the receive (the handheld reads out and sends) and
    the read-out (the server's archives) run side by side, so each is counted from the run's start;
    the compare waits for both. None for a phase whose mark is missing."""
    stamps = {}
    with open(trace, encoding="latin-1") as f:
        for line in f:
            parts = line.split("  ", 1)
            if len(parts) == 2 and parts[0].isdigit():
                text = parts[1].strip()
                stamps.setdefault(text, int(parts[0]))
    start = stamps.get("ListenThread: start")
    receive, readout = stamps.get("ReceiveThread ended"), stamps.get("ReadOutThread: end")
    phases = {}
    if start is not None:
        phases["receive"] = receive - start if receive is not None else None
        phases["read-out"] = readout - start if readout is not None else None
        both = max(t for t in (receive, readout, start) if t is not None)
        previous = both
        for name, mark in PHASE_MARKS[3:]:
            at = stamps.get(mark)
            phases[name] = at - previous if at is not None else None
            if at is not None:
                previous = at
    return phases


def bench_size(n, root, tree_bin, timeout, trace_level):
    work = os.path.join(root, "n%d" % n)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for path in glob.glob(os.path.join(tree_bin, "*")):
        if os.path.isfile(path) and not path.endswith("_tests.exe"):
            shutil.copy2(path, bin_dir)
    env = dict(os.environ)
    env.update({"WINEPREFIX": os.path.join(work, "prefix"), "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "de_DE.UTF-8", "TZ": "Europe/Berlin"})
    share, device = os.path.join(work, "share"), os.path.join(work, "device")
    trace, boxes, script = (os.path.join(work, name) for name in ("trace.txt", "boxes.log", "answers.txt"))
    open(script, "w").close()
    env.update({"HANDHELD_DIR": device, "QUILLET_ZARVOCLT_SCRIPT": winpath(script),
                "QUILLET_ZARVOCLT_LOG": winpath(boxes)})
    prepare_prefix(env, bin_dir)
    subprocess.Popen(["wineserver", "-p"], env=env).wait()
    try:
        kserver = os.path.join(bin_dir, "kserver.exe")
        wine_ok([kserver, "init", winpath(share)], env, "kserver init")
        wine_ok([kserver, "adduser", winpath(share), "alice", "geheim"], env, "kserver adduser")
        trust_flat_logon(share)
        write_zarvo_ini(env["WINEPREFIX"], share, trace, trace_level)
        seed = os.path.join(bin_dir, "syncseed.exe")
        start = time.monotonic()
        wine_ok([seed, "device", winpath(device), str(n)], env, "seeding the handheld")
        device_seconds = time.monotonic() - start
        start = time.monotonic()
        wine_ok([seed, "server", "KNTEST", "alice", "geheim", str(n)], env, "seeding the server")
        server_seconds = time.monotonic() - start
        ids = {}
        print("N=%d: seeded the handheld in %.1f s, the server in %.1f s; server %s, handheld %s"
              % (n, device_seconds, server_seconds, server_counts(env, bin_dir, ids), device_counts(device)),
              flush=True)
        configure_archives(env, ids)
        # The first run exchanges everything. The next one may still carry what the first set in motion
        # (the server's fill-ins of the handheld's items go back to it once); the run that finds nothing
        # to exchange is the one timed as "unchanged".
        runs = {}
        for number, label in enumerate(("first", "second", "third")):
            summary_at, desktop_end, device_end, summary, code, box_text = timed_run(env, bin_dir, timeout, boxes)
            print("N=%d %s run: summary %s after %.1f s, program ended after %.1f s (exit %d), device program "
                  "after %.1f s; inbox/contacts/tasks/appointments on the server %s, on the handheld %s"
                  % (n, label, "shown" if summary else "not shown", summary_at, desktop_end, code, device_end,
                     server_counts(env, bin_dir), device_counts(device)), flush=True)
            for line in box_text.splitlines():
                print("    says: " + line[:300])
            if trace_level and os.path.exists(trace):
                kept = os.path.join(work, "trace-%s.txt" % label)
                os.replace(trace, kept)
                print("    trace: " + kept)
                if trace_level >= 5:
                    phases = phase_seconds(kept)
                    runs.setdefault("phases", {})[label] = phases
                    print("    phases: " + ", ".join("%s %s s" % (name, "-" if value is None else value)
                                                  for name, value in phases.items()))
            # The run is done when the summary shows and the handheld has written what it received.
            seconds = max(summary_at, device_end - (desktop_end - summary_at))
            unchanged = not summary and "No changes were made" in box_text
            if number == 0:
                runs["first"] = seconds
            elif unchanged:
                runs["unchanged"] = seconds
                break
            else:
                runs["between"] = runs.get("between", 0.0) + seconds
        if "unchanged" not in runs:
            print("N=%d: no run found nothing to exchange" % n, flush=True)
        return runs
    finally:
        subprocess.run(["wineserver", "-k"], env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tree", default=os.path.join(HERE, "..", "out", "win64"))
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--timeout", type=int, default=3600, help="seconds one run may take")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--trace", type=int, default=0, metavar="LEVEL",
                        help="write the desktop's trace at this level (1-5) into the kept scratch folder; "
                             "tracing costs time, so the figures are then not comparable")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        # The run shows its dialogs: under an X server of its own.
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)
    tree_bin = os.path.join(os.path.abspath(args.tree), "bin")
    sizes = [int(s) for s in args.sizes.split(",") if s.strip()]
    root = tempfile.mkdtemp(prefix="sync_bench.")
    args.keep = args.keep or args.trace > 0
    try:
        results = [(n, bench_size(n, root, tree_bin, args.timeout, args.trace)) for n in sizes]
    finally:
        if args.keep:
            print("scratch folder kept: " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    base_n, base = results[0]

    def cell(runs, key, n):
        """Seconds, items per second and the ratio to the first size's run against the ratio of the sizes."""
        if key not in runs or key not in base:
            return "%10s %10s %12s" % ("-", "-", "-")
        seconds, items = runs[key], 2 * KINDS * n
        return "%10.1f %10.1f %12s" % (seconds, items / seconds, "%.1f (x%g)" % (seconds / base[key], n / base_n))

    print()
    print("%8s %8s | %10s %10s %12s | %10s | %10s %10s %12s" % (
        "N/kind", "items", "first s", "items/s", "ratio", "between s", "unchanged", "items/s", "ratio"))
    for n, runs in results:
        between = "%10.1f" % runs["between"] if "between" in runs else "%10s" % "-"
        print("%8d %8d | %s | %s | %s" % (n, 2 * KINDS * n, cell(runs, "first", n), between,
                                          cell(runs, "unchanged", n)))
    print("items: what both sides hold after the first run; between: the runs that still carried changes "
          "after the first; ratio: the time against the first size's (in brackets the ratio of the sizes)")
    if any("phases" in runs for _, runs in results):
        names = ("receive", "read-out", "compare", "send-back", "write-back", "ID files")
        print()
        print("%8s %-8s | %s" % ("N/kind", "run", " ".join("%12s" % name for name in names)))
        for n, runs in results:
            for label, phases in runs.get("phases", {}).items():
                cells = []
                for name in names:
                    value = phases.get(name)
                    # Seconds, and milliseconds per item of one side (4 N).
                    cells.append("%12s" % ("-" if value is None else "%d s %.2f" % (value, value * 1000.0 / (KINDS * n))))
                print("%8d %-8s | %s" % (n, label, " ".join(cells)))
        print("phases from the desktop's trace (seconds, then ms per item of one side); the receive (the handheld "
              "reads out and sends) and the read-out of the server run side by side from the run's start; the "
              "compare begins when both have ended")

if __name__ == "__main__":
    main()
