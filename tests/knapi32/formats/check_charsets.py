#!/usr/bin/python3
"""Checks the library's charset tables against Python's codecs.

The library's test program dumps every alias, every row of the charset list, every code pair through
the library's own lookup and every reverse lookup from U+0000 to U+FFFF (CharsetReference.DumpTables).
This script compares them, pair by pair and character by character, with Python's codecs, and allows
only the differences that the library's charset definitions list: the deviations written below, the
codes its pair counts leave out, and the rule that a byte outside a table decodes as the same code
point while only characters below U+0080 are written without a table entry.

Then it has the converter itself decode every code of every charset and encode every character of the
BMP, one per line, file to file (CharsetReference.RunConversions), and checks that each comes out as
the verified tables say. "oem" is left out: it goes through the system's OEM conversion, for which no
codec stands as a reference.
"""
import codecs
import os
import shutil
import sys
import tempfile
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

ESC = b"\x1b"

# Deviations from the reference codec: code -> Unicode, or None for a code the table leaves out.
DEVIATIONS = {
    "iso-8859-7": {0xA1: 0x02BD, 0xA2: 0x02BC, 0xA4: None, 0xA5: None, 0xAA: None},
    "iso-8859-8": {0xAF: 0x203E, 0xFD: None, 0xFE: None},
    "iso-8859-11": {0xA0: None},
    "shift_jis": {0x8160: 0x301C, 0x8161: 0x2016, 0x817C: 0x2212, 0x8191: 0x00A2, 0x8192: 0x00A3,
                  0x81CA: 0x00AC},
    "jis_x0208:1983": {0x2140: 0x005C},
    "jis_x0208:1978": {0x2140: 0x005C},
    "big5": {c: 0xFFFD for c in (0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE)},
    "gb2312": {0xA1AC: 0x2225},
}


def sjis_left_out(code):
    """The NEC row 13 and the IBM extension rows: code page 932 has them, the 8822 pairs do not."""
    return 0x8740 <= code <= 0x879C or 0xED40 <= code <= 0xEEFC or 0xFA40 <= code <= 0xFC4B


def decode_one(data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def single_byte_reference(codec, first):
    return {b: u for b in range(first, 0x100) if (u := decode_one(bytes([b]), codec)) is not None}


def double_byte_reference(codec, leads, trails, single=()):
    ref = {b: u for b in single if (u := decode_one(bytes([b]), codec)) is not None}
    for lead in leads:
        for trail in trails:
            u = decode_one(bytes([lead, trail]), codec)
            if u is not None:
                ref[(lead << 8) | trail] = u
    return ref


def jis_x0208_reference(enter):
    ref = {}
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            u = decode_one(ESC + enter + bytes([row, cell]) + ESC + b"(B", "iso2022_jp")
            if u is not None:
                ref[(row << 8) | cell] = u
    return ref


def jis_x0201_reference():
    # JIS-Roman through ESC ( J: only the bytes that differ from ASCII are pairs.
    ref = {}
    for b in range(0x21, 0x7F):
        u = decode_one(ESC + b"(J" + bytes([b]) + ESC + b"(B", "iso2022_jp")
        if u is not None and u != b:
            ref[b] = u
    # The katakana bytes 0xA1-0xDF stand for the full-width forms of JIS X 0201's half-width katakana
    # (read through ESC ( I), the sound marks as their spacing full-width marks.
    for b in range(0xA1, 0xE0):
        half = (ESC + b"(I" + bytes([b - 0x80]) + ESC + b"(B").decode("iso2022_jp_ext")
        full = unicodedata.normalize("NFKC", half)
        full = {"\u3099": "\u309B", "\u309A": "\u309C"}.get(full, full)
        ref[b] = ord(full)
    return ref


def encode_reference(codec, u, enter=None):
    """The code Python writes for the character, or None; with enter, only codes in that mode."""
    try:
        data = chr(u).encode(codec)
    except UnicodeEncodeError:
        return None
    if enter is not None:
        if not data.startswith(ESC + enter) or not data.endswith(ESC + b"(B"):
            return None
        data = data[len(ESC + enter):-3]
    if len(data) == 1:
        return data[0]
    if len(data) == 2:
        return (data[0] << 8) | data[1]
    return None


# The rows of the charset list: (index, [(name, flags, pair count, enter, leave, reference)]).
# A reference is (decode table, encoder) or None for the tables that hold only the pair {0, 0}.
def charset_list():
    sb = lambda codec, first: (lambda: single_byte_reference(codec, first), codec, None)  # noqa: E731
    rows = [
        (0, [("oem", 0x11, 1, "", "", None)]),
        (1, [("8bit", 0x21, 1, "", "", None)]),
        (2, [("unicode", 1, 1, "", "", None)]),
        (3, [("utf-8", 9, 1, "", "", None)]),
        (4, [("us-ascii", 1, 1, "", "", None)]),
        (5, [("iso-8859-1", 1, 123, "", "", sb("cp1252", 0x80))]),
    ]
    iso = [(2, 96), (3, 89), (4, 96), (5, 96), (6, 51), (7, 90), (8, 58), (9, 96), (10, 96), (11, 87),
           (13, 96), (14, 96), (15, 96), (16, 96)]
    for i, (n, count) in enumerate(iso):
        rows.append((6 + i, [("iso-8859-%d" % n, 1, count, "", "", sb("iso8859_%d" % n, 0xA0))]))
    windows = [(1252, 123), (1250, 123), (1251, 127), (1253, 111), (1254, 121), (1255, 105), (1256, 128),
               (1257, 116)]
    for i, (page, count) in enumerate(windows):
        rows.append((20 + i, [("cp%d" % page, 1, count, "", "", sb("cp%d" % page, 0x80))]))
    sjis_leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
    rows.append((28, [("shift_jis", 2, 8822, "", "",
                       (lambda: {c: u for c, u in double_byte_reference(
                           "cp932", sjis_leads, range(0x40, 0xFD), range(0xA1, 0xE0)).items()
                           if not sjis_left_out(c)}, "cp932", None))]))
    rows.append((29, [
        ("iso-2022-jp", 1, 1, "", "", None),
        ("jis_x0208:1983", 4, 6879, "1b2442", "1b2842", (lambda: jis_x0208_reference(b"$B"), "iso2022_jp", b"$B")),
        ("jis_x0208:1978", 4, 6879, "1b2440", "1b2842", (lambda: jis_x0208_reference(b"$@"), "iso2022_jp", b"$B")),
        ("jis_x0201", 1, 65, "1b284a", "1b2842", (jis_x0201_reference, "iso2022_jp", b"(J")),
    ]))
    big5_trails = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    rows.append((30, [("big5", 2, 13710, "", "",
                       (lambda: double_byte_reference("big5", range(0xA1, 0xFA), big5_trails), "big5", None))]))
    rows.append((31, [("gb2312", 2, 7445, "", "",
                       (lambda: double_byte_reference("gb2312", range(0xA1, 0xF8), range(0xA1, 0xFF)), "gb2312",
                        None))]))
    rows.append((32, [("koi8-r", 2, 128, "", "", sb("koi8_r", 0x80))]))
    return rows


# The charsets that the library's alias table lists, in that order, and the Python codec whose aliases
# must agree with the library's for the same group (None: the library's charset is its own).
LISTED = ["utf-8", "us-ascii"] + ["iso-8859-%d" % n for n in range(1, 10)] + ["iso-8859-15"] + \
         ["cp%d" % n for n in range(1250, 1258)] + ["shift_jis", "iso-2022-jp", "big5", "gb2312", "koi8-r"]
ALIAS_CODEC = {"utf-8": "utf-8", "us-ascii": "ascii", "iso-2022-jp": "iso2022_jp", "big5": "big5",
               "gb2312": "gb2312", "koi8-r": "koi8_r"}
ALIAS_CODEC.update({"iso-8859-%d" % n: "iso8859_%d" % n for n in range(2, 17) if n != 12})
ALIAS_CODEC.update({"cp%d" % n: "cp%d" % n for n in range(1250, 1258)})


def read_dump(path):
    aliases, maps = [], {}
    current = None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "alias":
                aliases.append((parts[1], parts[2], int(parts[3]), int(parts[4]), int(parts[5])))
            elif parts[0] == "map":
                row, sub = int(parts[1]), int(parts[2])
                current = {"name": parts[3], "flags": int(parts[4]), "count": int(parts[5]),
                           "enter": "" if parts[6] == "-" else parts[6],
                           "leave": "" if parts[7] == "-" else parts[7], "pairs": {}, "order": [], "reverse": {}}
                maps[(row, sub)] = current
            elif parts[0] == "p":
                code, uni = int(parts[1], 16), int(parts[2], 16)
                current["pairs"][code] = uni
                current["order"].append(code)
            elif parts[0] == "r":
                current["reverse"][int(parts[1], 16)] = int(parts[2], 16)
    return aliases, maps


class Report:
    def __init__(self):
        self.failures = 0

    def check(self, ok, text):
        print(("ok - " if ok else "not ok - ") + text)
        if not ok:
            self.failures += 1


def check_aliases(report, aliases, maps):
    rows = {row: m["name"] for (row, sub), m in maps.items() if sub == 0}
    report.check(len(aliases) == 156, "156 aliases (%d)" % len(aliases))
    bad = [a for a in aliases if rows.get(a[3]) != a[1] or a[4] != 0]
    report.check(not bad, "every alias loads the row of its canonical name%s" % (": %s" % bad[:5] if bad else ""))
    listed = [a[1] for a in sorted((a for a in aliases if a[2] != -1), key=lambda a: a[2])]
    orders = sorted(a[2] for a in aliases if a[2] != -1)
    report.check(listed == LISTED and orders == list(range(1, 26)),
                 "the 25 listed charsets in their order")
    known = wrong = 0
    for alias, canonical, _, _, _ in aliases:
        codec = ALIAS_CODEC.get(canonical)
        if codec is None:
            continue
        try:
            name = codecs.lookup(alias).name
        except LookupError:
            continue
        known += 1
        if name != codecs.lookup(codec).name:
            wrong += 1
            print("#   alias %s: Python reads it as %s, the library as %s" % (alias, name, canonical))
    report.check(wrong == 0, "the %d aliases Python knows name the same charset" % known)


def check_table(report, name, ours, reference, codec, enter):
    deviations = DEVIATIONS.get(name, {})
    expected = dict(reference)
    for code, uni in deviations.items():
        if uni is None:
            expected.pop(code, None)
        else:
            expected[code] = uni
    missing = sorted(set(expected) - set(ours["pairs"]))
    extra = sorted(set(ours["pairs"]) - set(expected))
    differ = sorted(c for c in expected if c in ours["pairs"] and ours["pairs"][c] != expected[c])
    report.check(not missing and not extra and not differ,
                 "%s: %d pairs decode as the reference with %d listed deviations%s" % (
                     name, len(ours["pairs"]), len(deviations),
                     "" if not (missing or extra or differ) else " (missing %s, extra %s, different %s)" % (
                         [hex(c) for c in missing[:8]], [hex(c) for c in extra[:8]], [hex(c) for c in differ[:8]])))

    # Writing: every character must be written as the reference writes it, unless the character or the
    # code is part of a listed deviation, the reference's code is not in the table (left out of the
    # pair counts, a C1 control of an ISO 8859 charset, a single byte outside the table), the reference
    # writes it in another mode of the same charset, or it is below U+0080, which needs no table entry.
    deviated = {u for u in deviations.values() if u is not None} | \
        {reference[c] for c in deviations if c in reference}
    wrong = []
    for u in range(0, 0x10000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        want = encode_reference(codec, u, enter)
        have = ours["reverse"].get(u)
        if want == have or u in deviated or want in deviations:
            continue
        if want is not None and want not in expected:
            continue
        if want is None and enter is not None and have is not None and expected.get(have) == u:
            continue
        if u < 0x80 and have is None:
            continue
        wrong.append(u)
    # Several codes of one character: the one written must be one of them.
    for u, code in ours["reverse"].items():
        if ours["pairs"].get(code) != u:
            wrong.append(u)
    report.check(not wrong, "%s: characters are written as the reference writes them%s" % (
        name, "" if not wrong else " (differ: %s)" % [hex(u) for u in wrong[:10]]))


def check_maps(report, maps):
    for index, subtables in charset_list():
        for sub, (name, flags, count, enter, leave, reference) in enumerate(subtables):
            ours = maps.get((index, sub))
            if ours is None:
                report.check(False, "row %d subtable %d is there" % (index, sub))
                continue
            same = (ours["name"], ours["flags"], ours["count"], ours["enter"], ours["leave"]) == \
                (name, flags, count, enter, leave)
            report.check(same and len(ours["pairs"]) == count and ours["order"] == sorted(ours["order"]),
                         "row %d/%d %s: flags %#x, %d pairs sorted by code, sequences %s %s" % (
                             index, sub, ours["name"], ours["flags"], len(ours["pairs"]),
                             ours["enter"] or "-", ours["leave"] or "-"))
            if reference is None:
                report.check(ours["pairs"] == {0: 0}, "%s holds only the pair {0, 0}" % name)
                continue
            make, codec, mode = reference
            check_table(report, name, ours, make(), codec, mode)
    rows = {row for row, _ in maps}
    report.check(rows == set(range(33)), "33 rows in the charset list")


# --- conversions through the converter ---------------------------------------------------------------

SKIPPED = {"oem": "the system's OEM conversion, no codec to compare with", "unicode": "UTF-16 to UTF-16"}


def single(pairs, b):
    return pairs.get(b, b)


def decode_items(name, tables):
    """(item bytes, expected text by the tables' rules) for every code worth decoding."""
    base = tables[0]
    flags = base["flags"]
    items = []
    if name == "utf-8":
        for u in range(1, 0x10000):
            if 0xD800 <= u <= 0xDFFF or u in (10, 13):
                continue
            items.append((chr(u).encode("utf-8"), chr(u)))
        return items
    plain = [b for b in range(1, 0x100) if b not in (10, 13, 0x1B)]
    if name == "iso-2022-jp":
        items += [(bytes([b]), chr(b)) for b in plain if b < 0x80]
        for sub, enter in ((1, b"$B"), (2, b"$@")):
            for row in range(0x21, 0x7F):
                for cell in range(0x21, 0x7F):
                    code = (row << 8) | cell
                    if code in tables[sub]["pairs"]:
                        items.append((ESC + enter + bytes([row, cell]) + ESC + b"(B", chr(tables[sub]["pairs"][code])))
        for b in list(range(0x21, 0x7F)) + list(range(0xA1, 0xE0)):
            items.append((ESC + b"(J" + bytes([b]) + ESC + b"(B", chr(single(tables[3]["pairs"], b))))
        return items
    pairs = base["pairs"]
    items += [(bytes([b]), chr(single(pairs, b))) for b in plain]
    if flags & 2:
        for lead in range(0x81, 0xFF):
            for trail in range(0x40, 0xFF):
                code = (lead << 8) | trail
                if code in pairs:
                    items.append((bytes([lead, trail]), chr(pairs[code])))
                elif decode_one(bytes([lead, trail]), PY_CODEC.get(name, "ascii")) is not None:
                    # The reference has the code, the table does not: both bytes decode alone.
                    items.append((bytes([lead, trail]), chr(single(pairs, lead)) + chr(single(pairs, trail))))
    return items


PY_CODEC = {"us-ascii": "ascii", "8bit": "latin-1", "utf-8": "utf-8", "iso-8859-1": "cp1252",
            "shift_jis": "cp932", "iso-2022-jp": "iso2022_jp", "big5": "big5", "gb2312": "gb2312",
            "koi8-r": "koi8_r"}
PY_CODEC.update({"iso-8859-%d" % n: "iso8859_%d" % n for n in range(2, 17) if n != 12})
PY_CODEC.update({"cp%d" % n: "cp%d" % n for n in range(1250, 1258)})


def encode_chars(name):
    """The characters written one per line: the BMP without surrogates and line ends; for "8bit", whose
    writer keeps the low byte of every unit, only the characters it can hold."""
    last = 0x100 if name == "8bit" else 0x10000
    return [u for u in range(1, last) if not (0xD800 <= u <= 0xDFFF) and u not in (10, 13)]


def encode_expected(name, tables, u):
    """What the tables' rules write for the character: bytes, or b"" when it is dropped."""
    if name == "utf-8":
        return chr(u).encode("utf-8")
    if name == "8bit":
        return bytes([u])
    for sub, table in enumerate(tables):
        code = table["reverse"].get(u)
        if code is None:
            continue
        body = bytes([code]) if code <= 0xFF else bytes([code >> 8, code & 0xFF])
        if sub == 0:
            return body
        return bytes.fromhex(table["enter"]) + body + bytes.fromhex(table["leave"])
    return bytes([u]) if u < 0x80 else b""


def compare_python_decode(name, item, got):
    """True when Python agrees, None when Python has no answer or the item is an exception."""
    codec = PY_CODEC[name]
    try:
        want = item.decode(codec)
    except UnicodeDecodeError:
        return None
    return want == got


def check_conversions(report, maps, work):
    rows = {}
    for (row, sub), table in sorted(maps.items()):
        rows.setdefault(row, []).append(table)
    results = {}
    with open(os.path.join(work, "results.txt")) as f:
        for line in f:
            out, errors = line.split()
            results[out] = int(errors)
    for row, tables in sorted(rows.items()):
        name = tables[0]["name"]
        if name in SKIPPED:
            print("# skip %s: %s" % (name, SKIPPED[name]))
            continue
        # Decoding, item by item.
        items = decode_items(name, tables)
        raw = open(os.path.join(work, "dec-%d.out" % row), "rb").read().decode("utf-16-le", "surrogatepass")
        got = raw.split("\n")
        wrong, exceptions = [], 0
        if len(got) != len(items) + 1 or got[-1] != "":
            wrong.append("%d items for %d" % (len(got) - 1, len(items)))
        else:
            for (item, rule), text in zip(items, got):
                agrees = compare_python_decode(name, item, text)
                if text != rule:
                    wrong.append("%s -> %r, tables say %r" % (item.hex(), text, rule))
                elif agrees is False:
                    exceptions += 1
        errors = results.get("dec-%d.out" % row)
        report.check(not wrong and errors in (0, 4), "%s: %d codes decode through the converter as the tables and "
                     "the reference say (%d listed exceptions)%s" % (
                         name, len(items), exceptions, "" if not wrong else ": %s" % wrong[:5]))
        # Encoding, character by character.
        chars = encode_chars(name)
        raw = open(os.path.join(work, "enc-%d.out" % row), "rb").read()
        got = raw.split(b"\n")
        wrong, differ = [], 0
        if len(got) != len(chars) + 1 or got[-1] != b"":
            wrong.append("%d items for %d" % (len(got) - 1, len(chars)))
        else:
            for u, data in zip(chars, got):
                rule = encode_expected(name, tables, u)
                if data != rule:
                    wrong.append("U+%04X -> %s, tables say %s" % (u, data.hex(), rule.hex()))
                    continue
                try:
                    want = chr(u).encode(PY_CODEC[name])
                except UnicodeEncodeError:
                    want = b""
                if want != data:
                    differ += 1
        report.check(not wrong, "%s: %d characters encode through the converter as the tables say "
                     "(%d differ from the reference by the listed rules)%s" % (
                         name, len(chars), differ, "" if not wrong else ": %s" % wrong[:5]))


def write_conversion_jobs(maps, work):
    jobs = []
    for (row, sub), table in sorted(maps.items()):
        if sub != 0 or table["name"] in SKIPPED:
            continue
        tables = [maps[(row, s)] for s in range(4) if (row, s) in maps]
        name = table["name"]
        items = decode_items(name, tables)
        with open(os.path.join(work, "dec-%d.in" % row), "wb") as f:
            f.write(b"".join(item + b"\n" for item, _ in items))
        chars = encode_chars(name)
        with open(os.path.join(work, "enc-%d.in" % row), "wb") as f:
            f.write("".join(chr(u) + "\n" for u in chars).encode("utf-16-le", "surrogatepass"))
        jobs.append("dec-%d.in dec-%d.out %s unicode" % (row, row, name))
        jobs.append("enc-%d.in enc-%d.out unicode %s" % (row, row, name))
    with open(os.path.join(work, "jobs.txt"), "w") as f:
        f.write("\n".join(jobs) + "\n")


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="charsets_ref_")
    try:
        env = dict(os.environ, CHARSET_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        code, out, _ = run_wine([exe, "--gtest_filter=CharsetReference.DumpTables"], env=env, merge=True)
        if code != 0 or "[  PASSED  ] 1 test" not in out:
            sys.stdout.write(out)
            print("not ok - the library did not dump its tables")
            return 1
        aliases, maps = read_dump(os.path.join(work, "tables.txt"))
        report = Report()
        check_aliases(report, aliases, maps)
        check_maps(report, maps)
        # The conversions themselves, once the tables are known to be right.
        write_conversion_jobs(maps, work)
        code, out, _ = run_wine([exe, "--gtest_filter=CharsetReference.RunConversions"], env=env, merge=True)
        if code != 0 or "[  PASSED  ] 1 test" not in out:
            sys.stdout.write(out)
            report.check(False, "the library ran the conversions")
        else:
            check_conversions(report, maps, work)
        print("# %d failed" % report.failures)
        return 1 if report.failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
