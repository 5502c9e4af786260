#!/usr/bin/python3
"""Generates the code-pair tables of the library's charsets from Python's own codecs.

    tools/charsetgen/charsetgen.py [--check] [output.cpp]

Writes knapi32/formats/convert/charsetdata.cpp (or the given file). With --check it writes nothing and
fails when the checked-in file differs from what it would write. No network is needed: every table
comes from the codecs that ship with Python 3, with the library's own deviations applied below.

Each table is packed as a run of 16-bit tokens: segments of consecutive codes, each written as its
first code, the number of codes, and their Unicode values, where the escape 0xFFFF followed by k
stands for k further values that each count up by one from the one before. Each token is written as
three characters of the URL-safe Base64 alphabet, six bits each, most significant first, so the data
is a plain string literal that costs the compiler next to nothing.
"""
import codecs
import os
import sys
import unicodedata

ESCAPE = 0xFFFF
MIN_RUN = 3


def single_byte(codec, first, last):
    pairs = {}
    for b in range(first, last + 1):
        try:
            text = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            pairs[b] = ord(text)
    return pairs


def double_byte(codec, leads, trails, offset=0):
    pairs = {}
    for lead in leads:
        for trail in trails:
            try:
                text = bytes([lead, trail]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                pairs[((lead << 8) | trail) - offset] = ord(text)
    return pairs


def latin1_table():
    # The library's iso-8859-1 is windows-1252, so the euro sign at 0x80 survives.
    return single_byte("cp1252", 0x80, 0xFF)


def iso8859(n):
    pairs = single_byte("iso8859_%d" % n, 0xA0, 0xFF)
    if n == 7:
        # The edition before the 2003 additions.
        pairs[0xA1] = 0x02BD
        pairs[0xA2] = 0x02BC
        for code in (0xA4, 0xA5, 0xAA):
            del pairs[code]
    elif n == 8:
        pairs[0xAF] = 0x203E
        del pairs[0xFD]
        del pairs[0xFE]
    elif n == 11:
        del pairs[0xA0]
    return pairs


def shift_jis():
    pairs = single_byte("cp932", 0xA1, 0xDF)
    leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
    trails = [t for t in range(0x40, 0xFD) if t != 0x7F]
    for code, uni in double_byte("cp932", leads, trails).items():
        # JIS X 0208 rows and the user area; the NEC and IBM extension rows are not in the table.
        if code < 0x8740 or 0x879D <= code < 0xED40 or 0xF040 <= code <= 0xF9FC:
            pairs[code] = uni
    pairs.update({0x8160: 0x301C, 0x8161: 0x2016, 0x817C: 0x2212, 0x8191: 0x00A2, 0x8192: 0x00A3,
                  0x81CA: 0x00AC})
    return pairs


def jis_x0208():
    raw = double_byte("euc_jp", range(0xA1, 0xFF), range(0xA1, 0xFF), 0x8080)
    pairs = {code: uni for code, uni in raw.items() if 0x2121 <= code <= 0x7426}
    pairs[0x2140] = 0x005C
    return pairs


def jis_x0201():
    pairs = {0x5C: 0x00A5, 0x7E: 0x203E}
    for b in range(0xA1, 0xE0):
        half = bytes([b]).decode("cp932")
        full = unicodedata.normalize("NFKC", half)
        # The sound marks become the spacing full-width marks, not the combining ones.
        full = {"\u3099": "\u309B", "\u309A": "\u309C"}.get(full, full)
        assert len(full) == 1, (hex(b), full)
        pairs[b] = ord(full)
    return pairs


def big5():
    trails = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    pairs = double_byte("big5", range(0xA1, 0xFA), trails)
    for code in (0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE):
        pairs[code] = 0xFFFD
    return pairs


def gb2312():
    pairs = double_byte("gb2312", range(0xA1, 0xF8), range(0xA1, 0xFF))
    pairs[0xA1AC] = 0x2225
    return pairs


# (symbol, table name, pairs, expected count); the charset list rows refer to the symbols.
def tables():
    rows = [("kLatin1", "iso-8859-1", latin1_table(), 123)]
    counts = {2: 96, 3: 89, 4: 96, 5: 96, 6: 51, 7: 90, 8: 58, 9: 96, 10: 96, 11: 87, 13: 96, 14: 96,
              15: 96, 16: 96}
    for n, count in counts.items():
        rows.append(("kIso8859_%d" % n, "iso-8859-%d" % n, iso8859(n), count))
    windows = {1252: 123, 1250: 123, 1251: 127, 1253: 111, 1254: 121, 1255: 105, 1256: 128, 1257: 116}
    for page, count in windows.items():
        rows.append(("kCp%d" % page, "cp%d" % page, single_byte("cp%d" % page, 0x80, 0xFF), count))
    rows += [
        ("kShiftJis", "shift_jis", shift_jis(), 8822),
        ("kJisX0208", "jis_x0208", jis_x0208(), 6879),
        ("kJisX0201", "jis_x0201", jis_x0201(), 65),
        ("kBig5", "big5", big5(), 13710),
        ("kGb2312", "gb2312", gb2312(), 7445),
        ("kKoi8R", "koi8-r", single_byte("koi8_r", 0x80, 0xFF), 128),
    ]
    for symbol, name, pairs, count in rows:
        if len(pairs) != count:
            raise SystemExit("%s: %d pairs, expected %d" % (name, len(pairs), count))
    return rows


def pack(pairs):
    tokens = []
    codes = sorted(pairs)
    i = 0
    while i < len(codes):
        j = i
        while j + 1 < len(codes) and codes[j + 1] == codes[j] + 1:
            j += 1
        values = [pairs[c] for c in codes[i:j + 1]]
        tokens += [codes[i], len(values)]
        k = 0
        while k < len(values):
            tokens.append(values[k])
            run = 0
            while k + run + 1 < len(values) and values[k + run + 1] == values[k + run] + 1:
                run += 1
            if run >= MIN_RUN:
                tokens += [ESCAPE, run]
                k += run
            k += 1
        i = j + 1
    assert ESCAPE not in pairs.values()
    return tokens


def unpack(tokens):
    pairs = {}
    i = 0
    while i < len(tokens):
        code, count = tokens[i], tokens[i + 1]
        i += 2
        previous = None
        n = 0
        while n < count:
            if tokens[i] == ESCAPE:
                for _ in range(tokens[i + 1]):
                    previous += 1
                    pairs[code + n] = previous
                    n += 1
                i += 2
            else:
                previous = tokens[i]
                pairs[code + n] = previous
                n += 1
                i += 1
    return pairs


ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
TOKENS_PER_LINE = 32


def encode_tokens(tokens):
    """Each token as three characters of six bits each, most significant first."""
    return "".join(ALPHABET[t >> 12] + ALPHABET[(t >> 6) & 63] + ALPHABET[t & 63] for t in tokens)


def render():
    out = ["// Generated by tools/charsetgen/charsetgen.py from Python's codecs. Do not edit; run the",
           "// generator instead. Packed form: see charsetdata.h.",
           '#include "formats/convert/charsetdata.h"',
           "",
           "namespace knapi {",
           "namespace charsetdata {",
           ""]
    entries = []
    for symbol, name, pairs, count in tables():
        tokens = pack(pairs)
        assert unpack(tokens) == pairs
        text = encode_tokens(tokens)
        out.append("// %s: %d pairs in %d tokens" % (name, count, len(tokens)))
        out.append("static const char %s[] =" % symbol)
        step = 3 * TOKENS_PER_LINE
        lines = [text[k:k + step] for k in range(0, len(text), step)]
        for n, line in enumerate(lines):
            out.append('    "%s"%s' % (line, ";" if n == len(lines) - 1 else ""))
        out.append("")
        entries.append((symbol, name, count, len(tokens)))
    out.append("const PackedTable kPackedTables[] = {")
    for symbol, name, count, ntokens in entries:
        out.append('    {"%s", %d, %s, %d},' % (name, count, symbol, ntokens))
    out.append("};")
    out.append("const int kPackedTableCount = sizeof kPackedTables / sizeof kPackedTables[0];")
    out.append("")
    out.append("} // namespace charsetdata")
    out.append("} // namespace knapi")
    return "\n".join(out) + "\n"


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    target = args[0] if args else os.path.join(here, "../../knapi32/formats/convert/charsetdata.cpp")
    text = render()
    if check:
        with open(target) as f:
            if f.read() != text:
                raise SystemExit("%s differs from the generator's output" % target)
        print("charset tables up to date")
        return
    with open(target, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
