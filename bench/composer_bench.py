#!/usr/bin/python3
"""Throughput of the message writer against GMime, in the same run.

Makes a set of message sources (a quarter each: plain texts, texts with one to three attachments of
10 to 300 KB, HTML with two inline images, HTML with inline images and attachments; --mb MB in all),
one folder per message, and writes a message of each twice in one run: with the object library under
Wine (composebench.exe: each folder first made an archive entry, untimed, then every entry written as
an Internet message file through the export KNMakeMimeMessage) and on the Linux side with GMime
(Debian's libgmime-3.0-dev; bench/gmime/gmimecompose.c, built here with cc: each folder's files read,
the message built and written to a file). Prints seconds, messages and MB per second of each (MB of
the sources) and the ratio of the library's throughput to GMime's. Only the writing is timed, best of
the repeats; Wine's start-up and the making of the entries are not.

UTF-8 entries go to the composer; with --legacy the entries are old messages in OEM text, which the
export hands to the old writer.

Usage: bench/composer_bench.py [--tree out/win64] [--mb 8] [--repeats 5] [--legacy]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
from winerun import run_wine  # noqa: E402

WORDS = ("der die das und \u00fcber sch\u00f6n Stra\u00dfe Gr\u00fc\u00dfe Angebot Rechnung Termin "
         "meeting offer invoice schedule the and of to 2026 12,50").split()


def text(rng, size):
    lines, total = [], 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(6, 14))) + "\r\n"
        lines.append(line)
        total += len(line)
    return "".join(lines)


def make_sources(folder, megabytes, seed=24):
    rng = random.Random(seed)
    folders, total, number = [], 0, 0
    while total < megabytes * 2**20:
        kind = number % 4
        entry = os.path.join(folder, "e%05d" % number)
        os.makedirs(entry)
        files = {"subject": "Nachricht %d \u00fcber %s" % (number, rng.choice(WORDS))}
        inline, attach = [], []
        if kind in (0, 1):
            files["body.txt"] = text(rng, rng.randrange(2000, 20000) if kind == 0 else rng.randrange(1000, 5000))
        else:
            files["body.txt"] = text(rng, 2000)
            files["body.html"] = "<html><body>%s%s</body></html>\r\n" % (
                "".join("<p>%s</p>\r\n" % line for line in text(rng, 8000).splitlines()),
                "".join('<img src="cid:bild%d.png@bench">' % i for i in range(2)))
            for i in range(2):
                name = "bild%d.png" % i
                files[name] = rng.randbytes(rng.randrange(5000, 60000))
                inline.append(name)
        if kind in (1, 3):
            for a in range(rng.randrange(1, 4)):
                name = "anhang%d.bin" % a
                files[name] = rng.randbytes(rng.randrange(10000, 300000))
                attach.append(name)
        files["inline.txt"] = "".join(n + "\n" for n in inline)
        files["attach.txt"] = "".join(n + "\n" for n in attach)
        for name, data in files.items():
            raw = data.encode("utf-8") if isinstance(data, str) else data
            with open(os.path.join(entry, name), "wb") as f:
                f.write(raw)
            if not name.endswith(".txt") or name == "body.txt":
                total += len(raw)
        folders.append(entry)
        number += 1
    return folders, total


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", default=os.path.join(HERE, "..", "out", "win64"), help="build tree (out/win64)")
    parser.add_argument("--mb", type=float, default=8, help="MB of message sources (2^20 bytes)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--legacy", action="store_true", help="old messages in OEM text (the old writer)")
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    exe = os.path.join(tree, "bin", "composebench.exe")
    if not os.path.exists(exe):
        print("composebench.exe not found in %s/bin: build first (scripts/build)" % tree)
        return 1
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="de_DE.UTF-8")
    env.setdefault("WINEPREFIX", os.path.join(tree, "wineprefix"))
    work = tempfile.mkdtemp(prefix="composer_bench")
    try:
        folders, total = make_sources(os.path.join(work, "in"), args.mb)
        os.makedirs(os.path.join(work, "gmime"))
        with open(os.path.join(work, "list.txt"), "w") as f:
            f.write("\n".join(folders) + "\n")
        with open(os.path.join(work, "list_windows.txt"), "w", newline="\r\n") as f:
            f.write("\n".join(windows_path(n) for n in folders) + "\n")
        gmime = os.path.join(work, "gmimecompose")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gmime-3.0"], capture_output=True, text=True)
        if flags.returncode != 0:
            print("GMime not found (pkg-config gmime-3.0): scripts/setup installs libgmime-3.0-dev")
            return 1
        subprocess.run(["cc", "-O2", "-o", gmime, os.path.join(HERE, "gmime", "gmimecompose.c")] + flags.stdout.split(),
                       check=True)
        result = os.path.join(work, "result.txt")
        command = [exe, windows_path(os.path.join(work, "list_windows.txt")), str(args.repeats), windows_path(result)]
        code, out, err = run_wine(command + (["legacy"] if args.legacy else []), env=env)
        if code != 0 or not os.path.exists(result):
            detail = open(result).read() if os.path.exists(result) else ""
            print("composebench.exe failed (%d): %s %s %s" % (code, detail, out, err))
            return 1
        with open(result) as f:
            lines = f.read().splitlines()
        count, lib_written, lib_seconds = lines[0].split()
        count, lib_written, lib_seconds = int(count), int(lib_written), float(lib_seconds)
        failed = lines[1:]
        out = subprocess.run([gmime, os.path.join(work, "list.txt"), os.path.join(work, "gmime"), str(args.repeats)],
                             capture_output=True, text=True, check=True).stdout.split()
        gmime_written, gmime_seconds = int(out[1]), float(out[2])
        if failed:
            print("%d of %d messages were not written, so there are no figures: %s"
                  % (len(failed), count, ", ".join(failed[:3])))
            return 1
        mb = total / 2**20
        writer = "old writer" if args.legacy else "composer"
        print("Message writing, %d messages from %.1f MB (2^20 bytes) of sources, best of %d"
              % (count, mb, args.repeats))
        print("%-26s %10s %12s %10s %14s" % ("", "seconds", "messages/s", "MB/s", "MB written"))
        print("%-26s %10.3f %12.0f %10.1f %14.1f" % ("library, %s (Wine)" % writer, lib_seconds, count / lib_seconds,
                                                  mb / lib_seconds, lib_written / 2**20))
        print("%-26s %10.3f %12.0f %10.1f %14.1f" % ("GMime (Linux)", gmime_seconds, count / gmime_seconds,
                                                  mb / gmime_seconds, gmime_written / 2**20))
        print("ratio library/GMime: %.2f of GMime's throughput" % (gmime_seconds / lib_seconds))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
