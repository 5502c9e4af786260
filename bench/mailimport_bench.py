#!/usr/bin/python3
"""Throughput of the message import against GMime, in the same run.

Makes a set of messages with Python's email package (plain texts, multipart/mixed with attachments,
HTML with inline images; --mb MB in all) and imports them with the library's import under Wine
(bench program importbench.exe: each message file into entry files: text file, property file,
attachment files and directory, entry record) and, on the Linux side, with GMime (Debian's
libgmime-3.0-dev; bench/gmime/gmimebench.c, built here with cc: each message parsed and every leaf
part decoded into a file of its own, the same work). Prints messages and MB per second of each and
their ratio. Only the imports are timed, best of the repeats; Wine's start-up is not.

Usage: bench/mailimport_bench.py [--tree out/win64] [--mb 8] [--repeats 5]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from email.message import EmailMessage
import email.policy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
from winerun import run_wine  # noqa: E402

WORDS = ("der die das und \u00fcber sch\u00f6n Stra\u00dfe Gr\u00fc\u00dfe Angebot Rechnung Termin "
         "meeting offer invoice schedule the and of to 2026 12,50 \u20ac").split()


def text(rng, size):
    lines, total = [], 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(6, 14))) + "\n"
        lines.append(line)
        total += len(line)
    return "".join(lines)


def make_messages(folder, megabytes, seed=22):
    rng = random.Random(seed)
    names, total, number = [], 0, 0
    while total < megabytes * 2**20:
        kind = number % 3
        m = EmailMessage()
        m["From"] = "Anna <anna@example.org>"
        m["To"] = '"Doe, John" <john@example.org>, bob@example.org'
        m["Subject"] = "Nachricht %d \u00fcber %s" % (number, rng.choice(WORDS))
        m["Date"] = "Mon, 14 Dec 2026 10:00:00 +0100"
        if kind == 0:
            m.set_content(text(rng, rng.randrange(2000, 20000)), charset=rng.choice(["utf-8", "windows-1252"]),
                          cte="quoted-printable")
        elif kind == 1:
            m.set_content(text(rng, rng.randrange(1000, 5000)))
            for a in range(rng.randrange(1, 4)):
                m.add_attachment(rng.randbytes(rng.randrange(10000, 300000)), maintype="application",
                                 subtype="octet-stream", filename="anhang%d.bin" % a)
        else:
            m.set_content(text(rng, 2000))
            html = "<html><body>%s%s</body></html>\n" % (
                "".join("<p>%s</p>" % line for line in text(rng, 8000).splitlines()),
                "".join('<img src="cid:img%d@x">' % i for i in range(2)))
            m.add_alternative(html, subtype="html")
            part = m.get_payload()[1]
            for i in range(2):
                part.add_related(rng.randbytes(rng.randrange(5000, 60000)), maintype="image", subtype="png",
                                 cid="<img%d@x>" % i)
        data = m.as_bytes(policy=email.policy.SMTP)
        path = os.path.join(folder, "m%05d.eml" % number)
        with open(path, "wb") as f:
            f.write(data)
        names.append(path)
        total += len(data)
        number += 1
    return names, total


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", default=os.path.join(HERE, "..", "out", "win64"), help="build tree (out/win64)")
    parser.add_argument("--mb", type=float, default=8, help="MB of messages (2^20 bytes)")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    exe = os.path.join(tree, "bin", "importbench.exe")
    if not os.path.exists(exe):
        print("importbench.exe not found in %s/bin: build first (scripts/build)" % tree)
        return 1
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="de_DE.UTF-8")
    env.setdefault("WINEPREFIX", os.path.join(tree, "wineprefix"))
    work = tempfile.mkdtemp(prefix="mailimport_bench")
    try:
        os.makedirs(os.path.join(work, "in"))
        names, total = make_messages(os.path.join(work, "in"), args.mb)
        for folder in ("lib", "gmime"):
            os.makedirs(os.path.join(work, folder))
        with open(os.path.join(work, "list.txt"), "w") as f:
            f.write("\n".join(names) + "\n")
        with open(os.path.join(work, "list_windows.txt"), "w", newline="\r\n") as f:
            f.write("\n".join(windows_path(n) for n in names) + "\n")
        gmime = os.path.join(work, "gmimebench")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gmime-3.0"], capture_output=True, text=True)
        if flags.returncode != 0:
            print("GMime not found (pkg-config gmime-3.0): scripts/setup installs libgmime-3.0-dev")
            return 1
        subprocess.run(["cc", "-O2", "-o", gmime, os.path.join(HERE, "gmime", "gmimebench.c")] + flags.stdout.split(),
                       check=True)
        result = os.path.join(work, "result.txt")
        code, out, err = run_wine([exe, windows_path(os.path.join(work, "list_windows.txt")),
                                   windows_path(os.path.join(work, "lib")), str(args.repeats), windows_path(result)],
                                  env=env)
        if code != 0 or not os.path.exists(result):
            print("importbench.exe failed (%d): %s %s" % (code, out, err))
            return 1
        with open(result) as f:
            lines = f.read().splitlines()
        count, size, lib_seconds = lines[0].split()
        count, lib_seconds = int(count), float(lib_seconds)
        failed = lines[1:]
        out = subprocess.run([gmime, os.path.join(work, "list.txt"), os.path.join(work, "gmime"), str(args.repeats)],
                             capture_output=True, text=True, check=True).stdout.split()
        gmime_seconds = float(out[2])
        mb = total / 2**20
        print("Message import, %d messages, %.1f MB (2^20 bytes), best of %d" % (count, mb, args.repeats))
        print("%-22s %10s %12s %10s" % ("", "seconds", "messages/s", "MB/s"))
        print("%-22s %10.3f %12.0f %10.1f" % ("library (Wine)", lib_seconds, count / lib_seconds, mb / lib_seconds))
        print("%-22s %10.3f %12.0f %10.1f" % ("GMime (Linux)", gmime_seconds, count / gmime_seconds,
                                                mb / gmime_seconds))
        print("ratio library/GMime: %.2f of GMime's throughput" % (gmime_seconds / lib_seconds))
        if failed:
            print("%d messages failed to import: %s" % (len(failed), ", ".join(failed[:5])))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
