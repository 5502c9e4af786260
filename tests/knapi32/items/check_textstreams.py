#!/usr/bin/python3
"""Checks what the plain text streams write and read against Python's codecs.

The script writes texts of its own (UTF-16LE), runs the library's reference case under Wine, which
writes each text as UTF-8 and as OEM, loads the UTF-8 file again and reads it through the read export
into ISO-8859-15, and compares every file with what Python's codecs make of the text. The OEM form is
the system's OEM code page (the case reports it) with the library's two rules: the euro sign is 0x7F,
and the acute accent 0xEF is written as an apostrophe.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

CASES = [
    "Gr\u00fc\u00dfe aus K\u00f6ln: 5 \u20ac pro St\u00fcck",
    "Zeile 1\r\nZeile 2\r\n\tEinger\u00fcckt \u00a7 \u00bd \u00e9t\u00e9",
    # Long enough to cross the 2048-byte chunks inside multi-byte characters.
    ("\u20ac\u00e4\u00f6" * 1200) + "Ende",
    "x" * 2047 + "\u00fc" + "y" * 2047 + "\u20ac",
    "It\u00b4s caf\u00e9",
    "",
]


def oem_form(text, codepage):
    out = bytearray()
    for ch in text:
        if ch == "\u20ac":
            out.append(0x7F)
            continue
        b = ch.encode("cp%d" % codepage)
        out += b.replace(b"\xef", b"'")
    return bytes(out)


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="textstream_ref_")
    try:
        for i, text in enumerate(CASES):
            with open(os.path.join(work, "%d.txt" % i), "wb") as f:
                # An empty file ends the list, so the empty text travels as one BOM-free NUL unit pair
                # that the case reads as an empty text.
                f.write(text.encode("utf-16-le") if text else b"\0\0")
        env = dict(os.environ, TEXTSTREAM_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=TextStreamReference.*"], env=env, merge=True)
        sys.stdout.write(out)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print("not ok - the library did not write the texts")
            return 1
        with open(os.path.join(work, "oemcp.txt")) as f:
            codepage = int(f.read().strip())
        failed = 0
        for i, text in enumerate(CASES):
            def read(ext):
                with open(os.path.join(work, "%d.%s" % (i, ext)), "rb") as f:
                    return f.read()
            label = "case %d (%d characters)" % (i, len(text))
            try:
                assert read("utf8") == text.encode("utf-8"), (label, "utf-8")
                assert read("oem") == oem_form(text, codepage), (label, "oem", read("oem")[:80])
                assert read("back").decode("utf-16-le") == text, (label, "loaded again")
                try:
                    latin9 = text.encode("iso-8859-15")
                except UnicodeEncodeError:
                    latin9 = None  # what stands in for a missing character is the converter's choice
                if latin9 is not None:
                    assert read("latin9") == latin9, (label, "iso-8859-15")
                print("ok - " + label)
            except AssertionError as e:
                failed += 1
                print("not ok - %r" % (e,))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
