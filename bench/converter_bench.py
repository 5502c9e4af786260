#!/usr/bin/python3
"""Throughput of the library's charset converter against glibc's iconv, in the same run.

Makes large texts (Latin-1, UTF-8, shift_jis, big5; several MB each), converts each to UTF-8 (UTF-16 for
the UTF-8 text) and back with the library's converter under Wine (bench program convbench.exe, chunk
interface, 64 KiB pieces) and with glibc's iconv on the Linux side (iconv(3) through ctypes, the whole
text in one call), and prints the throughput of each, their ratio and whether both gave the same bytes.
Only the conversions are timed, best of the repeats; Wine's start-up and the file reads are not. Ten
repeats by default: on a machine shared with other work a few repeats of a conversion that takes some
milliseconds often all fall into one busy moment, on either side.

Usage: bench/converter_bench.py [--tree out/win64] [--mb 4] [--repeats 10]
"""
import argparse
import ctypes
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
from winerun import run_wine  # noqa: E402

LATIN1_WORDS = ("der die das und \u00fcber sch\u00f6n Stra\u00dfe Gr\u00fc\u00dfe caf\u00e9 cr\u00e8me br\u00fbl\u00e9e "
                "na\u00efve fa\u00e7ade se\u00f1or a\u00f1o \u00e0 l\u00e0 \u00d6l \u00c4rger \u00dcbung "
                "Ma\u00dfe \u00e5r \u00f8l \u00e6ble \u00bd \u00a7 \u00a9 \u00b0C Preis: 12,50").split()
MIXED_WORDS = ("Gr\u00fc\u00dfe K\u00f6ln \u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440 "
               "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u65e5\u672c\u8a9e \u6f22\u5b57 "
               "\u4e2d\u6587 \u0633\u0644\u0627\u0645 \u05e9\u05dc\u05d5\u05dd \U0001F600 \U0001F680 "
               "plain ascii words 2024").split()
JAPANESE_WORDS = ("\u65e5\u672c\u8a9e \u6771\u4eac \u5927\u962a \u4eac\u90fd \u4f1a\u793e \u4f1a\u8b70 "
                  "\u9023\u7d61 \u78ba\u8a8d \u304a\u9858\u3044 \u3057\u307e\u3059 \u3042\u308a\u304c\u3068\u3046 "
                  "\u30c6\u30b9\u30c8 \u30e1\u30fc\u30eb \u30b5\u30fc\u30d0\u30fc \uff71\uff72\uff73 "
                  "\u3002 \u3001 ABC 123").split()
CHINESE_WORDS = ("\u4e2d\u6587 \u7e41\u9ad4 \u8cc7\u6599 \u8655\u7406 \u7cfb\u7d71 \u6e2c\u8a66 "
                 "\u96fb\u5b50 \u90f5\u4ef6 \u4f3a\u670d\u5668 \u53f0\u5317 \u9999\u6e2f \u516c\u53f8 "
                 "\uff0c \u3002 ABC 123").split()


def make_text(words, size, seed):
    """Lines of random words joined by blanks, CRLF-terminated, until the encoded size is reached."""
    rng = random.Random(seed)
    lines, total = [], 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randrange(5, 14))) + "\r\n"
        lines.append(line)
        total += len(line.encode("utf-8"))
    return "".join(lines)


class Iconv:
    """glibc's iconv(3) through ctypes."""

    def __init__(self):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                                    ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        self.libc.iconv_close.argtypes = [ctypes.c_void_p]

    def convert(self, data, source, destination):
        cd = self.libc.iconv_open(destination.encode(), source.encode())
        if cd in (None, ctypes.c_void_p(-1).value):
            raise OSError("iconv_open %s -> %s failed" % (source, destination))
        try:
            out = ctypes.create_string_buffer(len(data) * 4 + 16)
            inbuf = ctypes.c_char_p(data)
            inleft = ctypes.c_size_t(len(data))
            outbuf = ctypes.cast(out, ctypes.c_char_p)
            outleft = ctypes.c_size_t(len(out))
            start = time.perf_counter()
            result = self.libc.iconv(cd, ctypes.byref(inbuf), ctypes.byref(inleft), ctypes.byref(outbuf),
                                     ctypes.byref(outleft))
            seconds = time.perf_counter() - start
            if result == ctypes.c_size_t(-1).value:
                raise OSError("iconv %s -> %s failed: errno %d" % (source, destination, ctypes.get_errno()))
            return out.raw[:len(out) - outleft.value], seconds
        finally:
            self.libc.iconv_close(cd)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", default=os.path.join(HERE, "..", "out", "win64"), help="build tree (out/win64)")
    parser.add_argument("--mb", type=float, default=4.0, help="size of each text in MB")
    parser.add_argument("--repeats", type=int, default=10)
    args = parser.parse_args()

    tree = os.path.abspath(args.tree)
    exe = os.path.join(tree, "bin", "convbench.exe")
    if not os.path.exists(exe):
        print("convbench.exe not found in %s/bin: build first (scripts/build)" % tree)
        return 1
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="de_DE.UTF-8")
    env.setdefault("WINEPREFIX", os.path.join(tree, "wineprefix"))
    if not os.path.isdir(env["WINEPREFIX"]):
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    size = int(args.mb * 1024 * 1024)
    latin1 = make_text(LATIN1_WORDS, size, 1)
    mixed = make_text(MIXED_WORDS, size, 2)
    japanese = make_text(JAPANESE_WORDS, size, 3)
    chinese = make_text(CHINESE_WORDS, size, 4)
    texts = {
        "latin1": latin1.encode("latin-1"),
        "latin1.utf8": latin1.encode("utf-8"),
        "utf8": mixed.encode("utf-8"),
        "utf16": mixed.encode("utf-16-le"),
        "sjis": japanese.encode("shift_jis"),
        "sjis.utf8": japanese.encode("utf-8"),
        "big5": chinese.encode("big5"),
        "big5.utf8": chinese.encode("utf-8"),
    }
    # label, input, library's names, iconv's names
    cases = [
        ("Latin-1 -> UTF-8", "latin1", ("iso-8859-1", "utf-8"), ("ISO-8859-1", "UTF-8")),
        ("UTF-8 -> Latin-1", "latin1.utf8", ("utf-8", "iso-8859-1"), ("UTF-8", "ISO-8859-1")),
        ("UTF-8 -> UTF-16", "utf8", ("utf-8", "unicode"), ("UTF-8", "UTF-16LE")),
        ("UTF-16 -> UTF-8", "utf16", ("unicode", "utf-8"), ("UTF-16LE", "UTF-8")),
        ("shift_jis -> UTF-8", "sjis", ("shift_jis", "utf-8"), ("SHIFT_JIS", "UTF-8")),
        ("UTF-8 -> shift_jis", "sjis.utf8", ("utf-8", "shift_jis"), ("UTF-8", "SHIFT_JIS")),
        ("big5 -> UTF-8", "big5", ("big5", "utf-8"), ("BIG5", "UTF-8")),
        ("UTF-8 -> big5", "big5.utf8", ("utf-8", "big5"), ("UTF-8", "BIG5")),
    ]

    work = tempfile.mkdtemp(prefix="convbench_")
    try:
        for name, data in texts.items():
            with open(os.path.join(work, name + ".in"), "wb") as f:
                f.write(data)
        with open(os.path.join(work, "jobs.txt"), "w") as jobs:
            for i, (_, name, (source, destination), _) in enumerate(cases):
                jobs.write("%s %s %s %s %d\n" % (source, destination, windows_path(os.path.join(work, name + ".in")),
                                                 windows_path(os.path.join(work, "out%d" % i)), args.repeats))
        code, out, err = run_wine([exe, windows_path(os.path.join(work, "jobs.txt")),
                                   windows_path(os.path.join(work, "results.txt"))], env=env, timeout=3600)
        if code != 0:
            print("convbench.exe failed (%d): %s %s" % (code, out, err))
            return 1
        with open(os.path.join(work, "results.txt")) as f:
            results = [line.split() for line in f if line.strip()]

        iconv = Iconv()
        print("Converter throughput, MB = 2^20 bytes of input, best of %d; the library through its chunk "
              "interface under Wine, glibc iconv in one call" % args.repeats)
        print("%-20s %8s %12s %12s %8s  %s" % ("conversion", "input", "library", "iconv", "ratio", "same output"))
        for i, (label, name, _, (isource, idestination)) in enumerate(cases):
            data = texts[name]
            reference, best = None, None
            for _ in range(args.repeats):
                reference, seconds = iconv.convert(data, isource, idestination)
                best = seconds if best is None else min(best, seconds)
            if len(results) <= i or results[i][0] == "error":
                print("%-20s no result from the library" % label)
                continue
            in_bytes, _, ours_seconds, errors = int(results[i][0]), int(results[i][1]), float(results[i][2]), int(results[i][3])
            with open(os.path.join(work, "out%d" % i), "rb") as f:
                ours = f.read()
            mb = in_bytes / 1048576.0
            ours_rate = mb / ours_seconds if ours_seconds > 0 else float("inf")
            iconv_rate = mb / best if best > 0 else float("inf")
            same = "yes" if ours == reference else "no (%d vs %d bytes)" % (len(ours), len(reference))
            if errors:
                same += ", error bits %d" % errors
            print("%-20s %6.1f MB %7.1f MB/s %7.1f MB/s %7.2fx  %s"
                  % (label, mb, ours_rate, iconv_rate, ours_rate / iconv_rate, same))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
