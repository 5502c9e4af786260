#!/usr/bin/python3
"""Checks the library's lossless JPEG transforms against Debian's jpegtran.

cjpeg makes images of every sampling (4:2:0, 4:2:2, 4:4:4, grayscale, a progressive one) whose sizes
are whole iMCUs, wrjpgcom gives one a comment; the library's reference case transforms each with every
transform (none, crop, both mirrors, transpose, transverse, the three rotations) and jpegtran does the
same. Both results decoded by djpeg must be the same pixels, and the comment must survive. One image
has partial iMCUs at its edges, which both leave in place, or both drop when asked to trim; and a
color and a grayscale image keep only their luminance when asked.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

IMAGES = [  # name, width, height, cjpeg options
    ("s420", 64, 48, ["-sample", "2x2"]),
    ("s422", 48, 32, ["-sample", "2x1"]),
    ("s444", 40, 24, ["-sample", "1x1"]),
    ("gray", 40, 32, ["-grayscale"]),
    ("prog", 64, 32, ["-sample", "2x2", "-progressive"]),
    # Partial iMCUs at the right and bottom edges, which stay where they are (jpegtran without -trim).
    ("edge", 100, 50, ["-sample", "2x2"]),
]
TRANSFORMS = [  # code, jpegtran options
    (0, []), (2, ["-flip", "horizontal"]), (3, ["-flip", "vertical"]), (4, ["-transpose"]),
    (5, ["-transverse"]), (6, ["-rotate", "90"]), (7, ["-rotate", "180"]), (8, ["-rotate", "270"]),
]


def ppm(width, height):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(((x * 7 + y * 3) & 0xFF, (x * x + y * 11) & 0xFF, ((x ^ y) * 13) & 0xFF))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def run(args, stdin=None):
    return subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="jpeg_ref_")
    try:
        jobs, checks = [], []
        for name, width, height, options in IMAGES:
            plain = run(["cjpeg", "-quality", "85"] + options, ppm(width, height))
            source = name + ".jpg"
            with open(os.path.join(work, source), "wb") as f:
                f.write(run(["wrjpgcom", "-comment", "Notiz " + name], plain))
            imcu = 16 if name in ("s420", "prog") else (16 if name == "s422" else 8)
            imcu_h = 16 if name in ("s420", "prog") else 8
            # jpegtran keeps a partial iMCU at the right edge of a crop; the library crops whole iMCUs.
            crops = [] if name == "edge" else [(imcu, imcu_h, width - imcu, height - imcu_h), (0, 0, imcu, imcu_h)]
            for code, options_t in TRANSFORMS:
                out = "%s_%d.jpg" % (name, code)
                jobs.append("%d 0 %s %s" % (code, source, out))
                checks.append((out, ["jpegtran", "-copy", "comments"] + options_t, source))
                if name == "edge" and code:
                    # Trimmed: the partial iMCUs that the transform would have to move are dropped.
                    out = "%s_%d_trim.jpg" % (name, code)
                    jobs.append("%d 1 %s %s" % (code, source, out))
                    checks.append((out, ["jpegtran", "-copy", "comments", "-trim"] + options_t, source))
                if name in ("s420", "gray"):
                    # Only the luminance kept.
                    out = "%s_%d_gray.jpg" % (name, code)
                    jobs.append("%d 2 %s %s" % (code, source, out))
                    checks.append((out, ["jpegtran", "-copy", "comments", "-grayscale"] + options_t, source))
            for i, (x, y, w, h) in enumerate(crops):
                out = "%s_crop%d.jpg" % (name, i)
                jobs.append("1 0 %s %s %d %d %d %d" % (source, out, x, y, w, h))
                checks.append((out, ["jpegtran", "-copy", "comments", "-crop", "%dx%d+%d+%d" % (w, h, x, y)], source))
            if name == "s420":
                # Kept to its luminance, the image has iMCUs of one block: a crop at 8 pixels.
                jobs.append("1 2 %s s420_crop_gray.jpg 8 8 48 32" % source)
                checks.append(("s420_crop_gray.jpg", ["jpegtran", "-copy", "comments", "-grayscale", "-crop", "48x32+8+8"],
                               source))
        with open(os.path.join(work, "jobs.txt"), "w") as f:
            f.write("\n".join(jobs) + "\n")
        env = dict(os.environ, JPEG_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=JpegReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            sys.stdout.write(out)
            print("not ok - the library's reference case failed")
            return 1
        failed = 0
        for out, command, source in checks:
            with open(os.path.join(work, source), "rb") as f:
                reference = run(command + [], f.read())
            with open(os.path.join(work, out), "rb") as f:
                mine = f.read()
            want, got = run(["djpeg", "-pnm"], reference), run(["djpeg", "-pnm"], mine)
            comments = run(["rdjpgcom"], mine).decode("latin-1").strip()
            problems = []
            if got != want:
                problems.append("pixels differ from jpegtran %s (%r, want %r)" % (" ".join(command[3:]), got[:16],
                                                                                  want[:16]))
            if comments != "Notiz " + source[:-4]:
                problems.append("comment %r" % comments)
            if problems:
                failed += 1
                print("not ok - %s: %s" % (out, "; ".join(problems)))
            else:
                print("ok - %s" % out)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
