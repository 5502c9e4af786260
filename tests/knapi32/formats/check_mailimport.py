#!/usr/bin/python3
"""Checks the message import's readers against Python's email package.

Python makes the samples and reads them itself: RFC 822 dates (email.utils.format_datetime, read back
with parsedate_tz), header values of RFC 2047 words in several charsets (email.header, read back with
decode_header and make_header), recipient headers (email.utils.formataddr, read back with
getaddresses) and multipart messages with Base64, quoted-printable and 7bit parts of many lengths
(email.mime, read back with get_payload(decode=True)). The library's reference case
(MailImportReference.ReadSamples) reads the same samples under Wine; every answer must equal Python's.
"""
import calendar
import datetime
import email
import email.charset
import email.header
import email.policy
import email.utils
import os
import random
import shutil
import sys
import tempfile
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

# Letters that windows-1252, ISO-8859-15 and code page 437 all hold, so that the OEM text the library
# makes can be compared with Python's cp437 codec.
LETTERS = "abcxyzABCXYZ 0129.,:-!?()\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df\u00e9\u00e8\u00ea\u00e0\u00e2\u00e7\u00f1\u00d1\u00e1\u00ed\u00f3\u00fa\u00c9\u00bf\u00a1\u00ab\u00bb\u00b0\u00b1\u00b5\u00b7"
CHARSETS = ["utf-8", "iso-8859-1", "iso-8859-15", "windows-1252"]
ZONES = ["GMT", "UT", "UTC", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"]


def make_dates(rng):
    dates = []
    for _ in range(300):
        seconds = rng.randrange(0, 2**31 - 3 * 86400)
        minutes = rng.choice([0, 60, -60, 120, -300, 330, -210, 545, 840, -720, 1380, -1380])
        zone = datetime.timezone(datetime.timedelta(minutes=minutes))
        dates.append(email.utils.format_datetime(datetime.datetime.fromtimestamp(seconds, zone)))
    for _ in range(100):
        t = datetime.datetime.fromtimestamp(rng.randrange(86400, 2**31 - 86400), datetime.timezone.utc)
        zone = rng.choice(ZONES)
        dates.append("%02d %s %d %02d:%02d:%02d %s" % (t.day, t.strftime("%b"), t.year, t.hour, t.minute, t.second, zone))
    # The seconds are 32-bit: years after 2037 do not fit.
    for year in list(range(0, 38)) + list(range(70, 100)):
        dates.append("Thu, 1 Jan %02d 12:30:45 +0200" % year)
    dates.append("Mon, 14-Dec-2026 10:00:00 -0500")
    dates.append("not a date at all")
    return dates


def python_date(text):
    parts = email.utils.parsedate_tz(text)
    if parts is None or parts[9] is None:
        return 0
    return email.utils.mktime_tz(parts)


def make_words(rng):
    values = []
    for _ in range(200):
        header = email.header.Header()
        for _ in range(rng.randrange(1, 4)):
            text = "".join(rng.choice(LETTERS) for _ in range(rng.randrange(1, 60)))
            charset = rng.choice(CHARSETS)
            cs = email.charset.Charset(charset)
            cs.header_encoding = rng.choice([email.charset.QP, email.charset.BASE64])
            header.append(text, cs)
        encoded = header.encode(linesep="\n").replace("\n", "")
        if rng.randrange(3) == 0:
            encoded = "Re: " + encoded
        values.append(encoded)
    return values


def python_words(value):
    return str(email.header.make_header(email.header.decode_header(value))).encode("cp437")


def make_addresses(rng):
    names = ["Doe, John", "Anna M\u00fcller", "O'Brien (Sales)", "\"Quoted\" Name", "", "Plain", "a;b"]
    locals_ = ["john", "anna+lists", "first.last", "x_y-z", "o'brien"]
    values = []
    for _ in range(150):
        items = []
        for _ in range(rng.randrange(1, 5)):
            name = rng.choice(names)
            address = "%s@%s" % (rng.choice(locals_), rng.choice(["example.com", "mail.example.org"]))
            items.append(email.utils.formataddr((name, address)) if name else address)
        values.append(", ".join(items))
    return values


def python_addresses(value):
    return " ".join(address for _, address in email.utils.getaddresses([value]) if address)


def make_parts(rng, folder):
    """Multipart messages; one list line per part, with the offset of its data in the message."""
    lines = []
    qp_utf8 = email.charset.Charset("utf-8")
    qp_utf8.body_encoding = email.charset.QP
    for number in range(60):
        outer = MIMEMultipart("mixed")
        outer["Subject"] = "parts %d" % number
        kinds = []
        for _ in range(rng.randrange(1, 5)):
            kind = rng.choice(["base64", "qp", "7bit"])
            if kind == "base64":
                size = rng.choice([0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 1000, 70000]) + rng.randrange(3)
                part = MIMEApplication(bytes(rng.randrange(256) for _ in range(size)), Name="data.bin")
            elif kind == "qp":
                text = "".join(rng.choice(LETTERS + "\n\n= \t\u20ac") for _ in range(rng.randrange(0, 400)))
                part = MIMEText(text, "plain", qp_utf8)
            else:
                text = "".join(rng.choice("abc xyz.\n") for _ in range(rng.randrange(0, 300)))
                part = MIMEText(text, "plain", "us-ascii")
            outer.attach(part)
            kinds.append(kind)
        data = outer.as_bytes(policy=email.policy.SMTP)
        boundary = outer.get_boundary()
        name = "m%03d" % number
        with open(os.path.join(folder, name + ".eml"), "wb") as f:
            f.write(data)
        parsed = email.message_from_bytes(data, policy=email.policy.SMTP)
        position = 0
        for index, (kind, part) in enumerate(zip(kinds, parsed.get_payload())):
            position = data.index(b"--" + boundary.encode() + b"\r\n", position) + 1
            start = data.index(b"\r\n\r\n", position) + 4
            method = {"base64": 1, "qp": 4, "7bit": 3}[kind]
            expected = part.get_payload(decode=True)
            if kind == "qp":
                # quopri gives LF line ends; the wire's, and the library's, are CR LF.
                expected = expected.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            lines.append(("%s_%d" % (name, index), name, method, start, boundary, expected))
    return lines


def main():
    exe = sys.argv[1]
    rng = random.Random(2026)
    work = tempfile.mkdtemp(prefix="mailimport")
    failures = 0
    try:
        dates, words, addresses = make_dates(rng), make_words(rng), make_addresses(rng)
        parts = make_parts(rng, work)
        with open(os.path.join(work, "dates.txt"), "w", newline="\n") as f:
            f.write("\n".join(dates) + "\n")
        with open(os.path.join(work, "words.txt"), "w", newline="\n") as f:
            f.write("\n".join(words) + "\n")
        with open(os.path.join(work, "addresses.txt"), "wb") as f:
            f.write(("\n".join(addresses) + "\n").encode("latin-1", "replace"))
        for case, message, _, _, _, _ in parts:
            shutil.copy(os.path.join(work, message + ".eml"), os.path.join(work, case + ".eml"))
        with open(os.path.join(work, "parts.list"), "w", newline="\n") as f:
            for case, _, method, start, boundary, _ in parts:
                # Python writes files, not SMTP data: no dot stuffing, no "." line at the end.
                f.write("%s %d %d %s\n" % (case, method, start, boundary))
        env = dict(os.environ, MAILIMPORT_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=MailImportReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print(out)
            print("FAILED: the reference case did not run through")
            return 1

        def compare(label, items, answers, reference):
            nonlocal failures
            if len(answers) < len(items):
                print("FAILED: %s: %d answers for %d samples" % (label, len(answers), len(items)))
                failures += 1
                return
            for item, answer in zip(items, answers):
                expected = reference(item)
                if answer != expected:
                    failures += 1
                    if failures <= 20:
                        print("FAILED: %s %r: library %r, Python %r" % (label, item, answer, expected))

        with open(os.path.join(work, "dates.out")) as f:
            compare("date", dates, [int(x) for x in f.read().split()], python_date)
        with open(os.path.join(work, "words.out")) as f:
            compare("words", words, [bytes.fromhex(x) for x in f.read().split("\n")], python_words)
        with open(os.path.join(work, "addresses.out"), encoding="latin-1") as f:
            compare("addresses", addresses, f.read().split("\n"), python_addresses)
        for case, _, method, _, _, expected in parts:
            with open(os.path.join(work, case + ".out"), "rb") as f:
                answer = f.read()
            if answer != expected:
                failures += 1
                if failures <= 20:
                    print("FAILED: part %s (method %d): library %d bytes %r..., Python %d bytes %r..."
                          % (case, method, len(answer), answer[:60], len(expected), expected[:60]))
        total = len(dates) + len(words) + len(addresses) + len(parts)
        print("%d passed, %d failed" % (total - failures, failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
