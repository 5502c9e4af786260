#!/usr/bin/python3
"""Checks the ".0tx" property file format against a reader and writer of its own.

The script writes a reference file with its own writer (a grown directory of 40 entries, a value in
two parts, a number, bytes and a record list), runs the library's reference test case under Wine,
which reads those values back and writes its own file, and then reads that file with its own reader.
"""
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

MAGIC = 0x0706FFFD
NUMBER, TEXT, BYTES, RECORDS = 1, 0x1000, 0x1001, 0x1003
LAST = 0x8000


def write_reference(path):
    """Entries (id, type, part, data); data is an int for numbers."""
    entries = [(id_, TEXT, 1 | LAST, ("value %d" % id_).encode()) for id_ in range(1, 26)]
    entries += [(100, TEXT, 1, b"first part, "), (100, TEXT, 2 | LAST, b"second part")]
    entries += [(101, NUMBER, 1 | LAST, -12345), (102, BYTES, 1 | LAST, bytes(range(256)))]
    records = b""
    for fixed, strings in ((b"FIXED-ONE", b"\x00\x01Anna\x00\x00"), (b"FIXED-TWO", b"\x00\x02x\x00\x00")):
        records += struct.pack("<II", len(fixed) + len(strings), len(fixed)) + fixed + strings
    entries += [(103, RECORDS, 1 | LAST, records)]
    count = 40
    pos = 10 + 16 * count
    directory, data = b"", b""
    for id_, type_, part, value in entries:
        if type_ == NUMBER:
            directory += struct.pack("<IHHIi", id_, type_, part, 4, value)
        else:
            directory += struct.pack("<IHHII", id_, type_, part, len(value), pos + len(data))
            data += value
    directory += b"\0" * (16 * count - len(directory))
    with open(path, "wb") as f:
        f.write(struct.pack("<IHI", MAGIC, 102, count) + directory + data)


def read_values(path):
    with open(path, "rb") as f:
        raw = f.read()
    magic, version, count = struct.unpack_from("<IHI", raw, 0)
    assert magic == MAGIC and version == 102, (hex(magic), version)
    assert 10 + 16 * count <= len(raw)
    parts = {}
    for i in range(count):
        id_, type_, part, length, value = struct.unpack_from("<IHHII", raw, 10 + 16 * i)
        if id_ == 0:
            continue
        if type_ == NUMBER:
            body = struct.unpack("<i", struct.pack("<I", value))[0]
        else:
            assert value >= 10 + 16 * count and value + length <= len(raw), (id_, value, length)
            body = raw[value:value + length]
        parts.setdefault(id_, []).append((part & 0x7FF, part & LAST, type_, body))
    values = {}
    for id_, ps in parts.items():
        ps.sort()
        assert [p[0] for p in ps] == list(range(1, len(ps) + 1)), (id_, ps)
        assert ps[-1][1] and not any(p[1] for p in ps[:-1]), (id_, ps)
        values[id_] = ps[0][3] if ps[0][2] == NUMBER else b"".join(p[3] for p in ps)
    return raw, count, values


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="propfile_ref_")
    try:
        write_reference(os.path.join(work, "reference.0tx"))
        env = dict(os.environ, PROPFILE_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=PropertyFileReference.*"], env=env, merge=True)
        sys.stdout.write(out)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print("not ok - the library did not read the reference file")
            return 1
        raw, count, values = read_values(os.path.join(work, "written.0tx"))
        expected = {id_: ("value %d" % id_).encode() for id_ in range(1, 22)}
        expected.update({100: b"first part, second part", 101: -12345, 102: bytes(range(256))})
        for id_, want in expected.items():
            assert values.get(id_) == want, (id_, values.get(id_), want)
        assert count == 40, count
        recs = values[103]
        fixed_total, fixed_len = struct.unpack_from("<II", recs, 0)
        assert recs[8:8 + fixed_len] == b"FIXED-ONE", recs
        print("ok - the library's file reads back with an independent reader")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
