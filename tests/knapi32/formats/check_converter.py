#!/usr/bin/python3
"""Checks the converter's transfer encodings against Python's own decoders.

The script writes sample texts (German, Japanese, Chinese, Russian, emoji and binary data) and a list
of encodings, runs the library's reference case under Wine (ConverterReference.EncodeSamples), which
encodes each sample as quoted-printable, Base64 or RFC 2047 header words, and decodes every output with
quopri, base64 and email.header. Each must give the input back and keep the line lengths: quoted-
printable lines of at most 76 characters without trailing white space, Base64 lines of exactly 76
characters but the last, header lines shorter than 76 characters.
"""
import base64
import email.header
import os
import quopri
import random
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

GERMAN = (
    "Sehr geehrte Damen und Herren,\r\n"
    "anbei die Preise f\u00fcr \u00c4pfel, Birnen und Pflaumen: 5 \u20ac das Kilo, Gr\u00fc\u00dfe aus K\u00f6ln!\r\n"
    "Eine sehr lange Zeile ohne Umbruch, die weit \u00fcber sechsundsiebzig Zeichen hinausgeht und deshalb "
    "weich umbrochen werden muss, mit a=b und x == y und Tabulatoren\tdazwischen.\r\n"
    "Zeile mit Leerzeichen am Ende   \r\n"
    "Zeile mit Tabulator am Ende\t\r\n"
    ".Zeile mit Punkt am Anfang\r\n"
    "From der Zeile\r\n"
    + "x" * 180 + "\r\n"
    + "\u00e4" * 60 + "\r\n"
    "\r\n"
    "Mit freundlichen Gr\u00fc\u00dfen\r\n"
)
JAPANESE = (
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u3002ASCII mixed in, \uff71\uff72\uff73.\r\n"
    + "\u6f22\u5b57\u3068\u304b\u306a\u3068\u30ab\u30ca" * 12 + "\r\n"
    "\u6771\u4eac\u90fd \u5343\u4ee3\u7530\u533a 1-2-3\r\n"
)
JAPANESE_NO_HALFWIDTH = JAPANESE.replace("\uff71\uff72\uff73", "\u30a2\u30a4\u30a6")
CHINESE = (
    "\u4e2d\u6587\u7e41\u9ad4\u5b57\u7684\u6e2c\u8a66\uff0c\u5305\u542b ASCII \u6587\u5b57\u3002\r\n"
    + "\u8cc7\u6599\u8655\u7406\u7cfb\u7d71" * 15 + "\r\n"
)
RUSSIAN = (
    "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u042d\u0442\u043e \u0442\u0435\u043a\u0441\u0442 "
    "\u043d\u0430 \u0440\u0443\u0441\u0441\u043a\u043e\u043c \u044f\u0437\u044b\u043a\u0435.\r\n"
    + "\u0436\u0438\u0437\u043d\u044c " * 20 + "\r\n"
)
EMOJI = "Smileys \U0001F600\U0001F601 and more: " + "\U0001F680 rocket " * 12 + "end\r\n"

SUBJECT_GERMAN = "Gr\u00fc\u00dfe aus K\u00f6ln: \u00c4pfel, Birnen und Pflaumen f\u00fcr 5 \u20ac das Kilo " * 3
SUBJECT_JAPANESE = "\u65e5\u672c\u8a9e\u306e\u4ef6\u540d abc \u30c6\u30b9\u30c8\u3067\u3059" * 4
SUBJECT_EMOJI = "Rakete \U0001F680 und Smiley \U0001F600 \u00e4\u00f6\u00fc " * 4
SUBJECT_MIXED = "\u0633\u0644\u0627\u0645 \u05e9\u05dc\u05d5\u05dd Arabic and Hebrew " * 3
SUBJECT_ASCII = "A plain but long subject line that has to be folded at blanks " * 3
SUBJECT_MARKER = "A subject that holds the marker ?= of an encoded word"

# The library keeps "iso-8859-1" as windows-1252 in both directions (the euro sign is 0x80).
PYTHON_CODEC = {"iso-8859-1": "cp1252"}

random.seed(20240)
BINARY_NO_NUL = bytes(random.randrange(1, 256) for _ in range(3000)) + b"a\r\nb\nc\rd \r\n.\r\n"
BINARY = bytes(range(256)) + bytes(random.randrange(0, 256) for _ in range(3001))

# name, source charset, destination charset, coding, kind, header charset, input (str or bytes)
SAMPLES = [
    ("qp_german_utf8", "utf-8", "utf-8", 4, "body", "-", GERMAN),
    ("qp_german_latin1", "utf-8", "iso-8859-1", 4, "body", "-", GERMAN),
    ("qp_japanese_jis", "utf-8", "iso-2022-jp", 4, "body", "-", JAPANESE_NO_HALFWIDTH),
    ("qp_japanese_sjis", "utf-8", "shift_jis", 4, "body", "-", JAPANESE),
    ("qp_chinese_big5", "utf-8", "big5", 4, "body", "-", CHINESE),
    ("qp_russian_koi8", "utf-8", "koi8-r", 4, "body", "-", RUSSIAN),
    ("qp_emoji_utf8", "utf-8", "utf-8", 4, "body", "-", EMOJI),
    ("qps_german_utf8", "utf-8", "utf-8", 8, "body", "-", GERMAN),
    ("qps_binary", "8bit", "8bit", 8, "body", "-", BINARY_NO_NUL),
    ("b64_german_utf8", "utf-8", "utf-8", 16, "body", "-", GERMAN),
    ("b64_japanese_sjis", "utf-8", "shift_jis", 16, "body", "-", JAPANESE),
    ("b64_chinese_big5", "utf-8", "big5", 16, "body", "-", CHINESE),
    ("b64_binary", "8bit", "8bit", 16, "body", "-", BINARY),
    ("h_german_auto", "utf-8", "-", 0, "header", "-", SUBJECT_GERMAN),
    ("h_german_utf8_b", "utf-8", "-", 16, "header", "utf-8", SUBJECT_GERMAN),
    ("h_german_utf8_q", "utf-8", "-", 4, "header", "utf-8", SUBJECT_GERMAN),
    ("h_german_latin1_strict", "utf-8", "-", 8, "header", "iso-8859-1", SUBJECT_GERMAN),
    ("h_japanese_auto", "utf-8", "-", 0, "header", "-", SUBJECT_JAPANESE),
    ("h_japanese_jis_b", "utf-8", "-", 0, "header", "iso-2022-jp", SUBJECT_JAPANESE),
    ("h_japanese_jis_q", "utf-8", "-", 4, "header", "iso-2022-jp", SUBJECT_JAPANESE),
    ("h_emoji_auto", "utf-8", "-", 0, "header", "-", SUBJECT_EMOJI),
    ("h_mixed_auto", "utf-8", "-", 0, "header", "-", SUBJECT_MIXED),
    ("h_russian_koi8", "utf-8", "-", 0, "header", "koi8-r", RUSSIAN.replace("\r\n", " ").strip()),
    ("h_ascii_folded", "utf-8", "-", 0, "header", "-", SUBJECT_ASCII.strip()),
    ("h_marker", "utf-8", "-", 0, "header", "-", SUBJECT_MARKER),
]


def codec(charset):
    return PYTHON_CODEC.get(charset.lower(), charset)


def lines_of(data):
    return data.split(b"\r\n")


def check_body(name, to, coding, text, out, failures):
    expected = text if isinstance(text, bytes) else text.encode(codec(to))
    lines = lines_of(out)
    if coding in (4, 8):
        for line in lines:
            if len(line) > 76:
                failures.append("%s: quoted-printable line of %d characters" % (name, len(line)))
            if line.endswith((b" ", b"\t")):
                failures.append("%s: trailing white space in %r" % (name, line))
            if any(b > 126 for b in line) or (coding == 8 and any(b < 32 and b != 9 for b in line)):
                failures.append("%s: unencoded byte in %r" % (name, line))
        decoded = quopri.decodestring(out)
    else:
        for i, line in enumerate(lines):
            last = i == len(lines) - 1
            if (not last and len(line) != 76) or len(line) > 76:
                failures.append("%s: Base64 line %d has %d characters" % (name, i, len(line)))
        decoded = base64.b64decode(b"".join(lines), validate=True)
    if decoded != expected:
        failures.append("%s: decodes to %r, not %r" % (name, decoded[:120], expected[:120]))


def check_header(name, coding, text, out, failures):
    value = out.decode("ascii")
    lines = value.split("\r\n")
    words = coding != 0 or any(ord(c) > 127 for c in text) or "?=" in text
    for i, line in enumerate(lines):
        if i > 0 and not line.startswith(" "):
            failures.append("%s: continuation line without a blank: %r" % (name, line))
        if words and len(line) >= 76:
            failures.append("%s: header line of %d characters: %r" % (name, len(line), line))
        if not words and len(line) > 76:
            failures.append("%s: folded line of %d characters: %r" % (name, len(line), line))
    if words:
        if not all(re.fullmatch(r" ?=\?[^?]+\?[QB]\?[^?]*\?=", line) for line in lines):
            failures.append("%s: not a run of encoded words: %r" % (name, value))
        parts = email.header.decode_header(value)
        decoded = "".join(p.decode(codec(c)) if c else (p.decode("ascii") if isinstance(p, bytes) else p)
                          for p, c in parts)
    else:
        decoded = value.replace("\r\n ", " ")
    if decoded != text:
        failures.append("%s: decodes to %r, not %r" % (name, decoded[:120], text[:120]))


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="converter_ref_")
    try:
        with open(os.path.join(work, "samples.list"), "w") as listing:
            for name, src, dst, coding, kind, header_charset, text in SAMPLES:
                data = text if isinstance(text, bytes) else text.encode("utf-8")
                with open(os.path.join(work, name + ".in"), "wb") as f:
                    f.write(data)
                listing.write("%s %s %s %d %s %s\n" % (name, src, dst, coding, kind, header_charset))
        env = dict(os.environ, CONVERTER_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=ConverterReference.*"], env=env, merge=True)
        sys.stdout.write(out)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print("not ok - the library did not encode the samples")
            return 1
        failures = []
        for name, src, dst, coding, kind, header_charset, text in SAMPLES:
            with open(os.path.join(work, name + ".out"), "rb") as f:
                encoded = f.read()
            if kind == "body":
                check_body(name, dst, coding, text, encoded, failures)
            else:
                check_header(name, coding, text, encoded, failures)
        for failure in failures:
            print("not ok - " + failure)
        if failures:
            return 1
        print("ok - %d encodings decode with quopri, base64 and email.header and keep their line lengths"
              % len(SAMPLES))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
