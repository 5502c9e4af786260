#!/usr/bin/python3
"""Checks the library's vCard writer and reader against python3-vobject.

The library's reference case writes cards of known contacts; vobject parses them (the card's text is
ANSI, windows-1252 here), and every property must hold what the contact holds. Then vobject makes cards
of its own (version 3.0 with folded lines and escapes, and version 2.1 with quoted-printable values and
soft line breaks, several telephone and address types); the library reads them into contact records,
and each record field must be what vobject reads from the same card.
"""
import io
import os
import shutil
import sys
import tempfile

import vobject

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

NOTE = ("Erste Zeile\r\nZweite Zeile mit = und \u20ac - "
        "dazu ein langer Text, der weit \u00fcber die Zeilenl\u00e4nge hinausgeht und umbrochen wird.")


def parse(path):
    with open(path, "rb") as f:
        text = f.read().decode("windows-1252")
    # vobject's content lines: unfolded, soft line breaks of quoted-printable values joined, values
    # decoded with their charset. Not its card objects, which read every card as 3.0 and would cut a
    # 2.1 text value at its first comma (3.0 escapes them).
    card = Card()
    for line, number in vobject.base.getLogicalLines(io.StringIO(text), allowQP=True):
        content = vobject.base.textLineToContentLine(line, number)
        card.contents.setdefault(content.name.lower(), []).append(content)
    return card, text


class Card:
    def __init__(self):
        self.contents = {}

    def __getattr__(self, name):
        return self.contents[name][0]


def types(line):
    found = {p.upper() for p in line.singletonparams}
    for p in line.params.get("TYPE", []):
        found.update(t.upper() for t in p.split(","))
    return found


def check_written(work):
    failed = 0
    card, text = parse(os.path.join(work, "full.vcf"))
    problems = []

    def want(what, got, expected):
        if got != expected:
            problems.append("%s %r, want %r" % (what, got, expected))

    want("version", card.version.value, "2.1")
    want("fn", card.fn.value, "Dr. J\u00fcrgen M\u00fcller")
    want("n", card.n.value, "M\u00fcller;J\u00fcrgen;K;Dr.")
    want("org", card.org.value, "M\u00fcller & S\u00f6hne GmbH")
    want("title", card.title.value, "Gesch\u00e4ftsf\u00fchrer")
    tels = sorted((sorted(types(t)), t.value) for t in card.contents["tel"])
    want("tel", tels, sorted([(["VOICE", "WORK"], "+49 30 1111"), (["HOME", "VOICE"], "+49 30 2222"),
                              (["CELL", "VOICE"], "+49 171 3333"), (["PAGER", "VOICE"], "+49 171 4444"),
                              (["FAX", "WORK"], "+49 30 5555"), (["FAX", "HOME"], "+49 30 6666")]))
    want("email", (sorted(types(card.email)), card.email.value), (["INTERNET", "PREF"], "j.mueller@example.de"))
    want("url", card.url.value, "https://example.de/j")
    want("adr", card.adr.value, ";;Hauptstra\u00dfe 1;Berlin;BE;10115;Deutschland")
    want("adr type", types(card.adr), {"WORK"})
    want("label", card.label.value, "Hauptstra\u00dfe 1\r\nBerlin, BE 10115\r\nDeutschland")
    want("bday", card.bday.value, "19700131")
    want("x-kerno-bday", card.contents["x-kerno-bday"][0].value, "31.01.1970")
    want("note", card.note.value, NOTE)
    want("user field", card.contents["x-kol-field-abteilung"][0].value, "Einkauf \u00e4\u20ac")
    for name, value in (("x-kerno-voicebox", "+49 30 7777"), ("x-kerno-2email", "jm@example.com"),
                        ("x-kerno-pdacategory", "Gesch\u00e4ftlich"), ("x-kerno-category", "0"),
                        ("x-kerno-defaultaddr", "2")):
        want(name, card.contents[name][0].value, value)
    if not card.contents.get("rev"):
        problems.append("no REV")
    if problems:
        failed += 1
        print("not ok - written full.vcf: " + "; ".join(problems))
    else:
        print("ok - written full.vcf")

    card, _ = parse(os.path.join(work, "small.vcf"))
    got = (card.fn.value, card.email.value, "note" in card.contents, "adr" in card.contents, "tel" in card.contents)
    if got != ("Bob", "bob@example.org", False, False, False):
        failed += 1
        print("not ok - written small.vcf: %r" % (got,))
    else:
        print("ok - written small.vcf")
    return failed


def made_cards(work):
    """Cards made by vobject, and the record fields the library must read from each."""
    cards = {}

    # Version 3.0: folded lines, escapes, type lists, the extended date form.
    c = vobject.vCard()
    c.add("fn").value = "Anna-Lena B\u00f6hm"
    c.add("n").value = vobject.vcard.Name(family="B\u00f6hm", given="Anna-Lena", additional="", prefix="Prof.",
                                          suffix="MdB")
    c.add("org").value = ["Stadtwerke; S\u00fcd", "Vertrieb"]
    c.add("title").value = "Leiterin, Vertrieb"
    for value, kinds in (("+49 89 100", ["WORK", "VOICE"]), ("+49 89 200", ["HOME"]), ("+49 170 300", ["CELL"]),
                         ("+49 89 400", ["WORK", "FAX"]), ("+49 170 500", ["PAGER"])):
        t = c.add("tel")
        t.value = value
        t.type_paramlist = kinds
    e = c.add("email")
    e.value = "a.boehm@example.de"
    e.type_paramlist = ["INTERNET", "PREF"]
    c.add("url").value = "https://example.de/anna"
    home_adr = c.add("adr")
    home_adr.value = vobject.vcard.Address(street="Nebenweg 2", city="Potsdam", region="BB", code="14467",
                                       country="Deutschland")
    home_adr.type_param = "HOME"
    work_adr = c.add("adr")
    work_adr.value = vobject.vcard.Address(street="Marienplatz 8, Hof", city="M\u00fcnchen", region="BY",
                                       code="80331", country="Deutschland")
    work_adr.type_param = "WORK"
    note = "Erste Zeile\nZweite; mit Komma, Semikolon und \\ Strich " + "\u00e4\u00f6\u00fc" * 30
    c.add("note").value = note
    c.add("bday").value = "1970-01-31"
    text = c.serialize()
    with open(os.path.join(work, "v30.vcf"), "wb") as f:
        f.write(text.encode("windows-1252"))
    if not any(line.startswith(" ") for line in text.split("\r\n")):
        raise SystemExit("vobject folded no line of the 3.0 card")
    home_line = next(line for line in text.split("\r\n") if line.startswith("ADR;TYPE=HOME"))
    cards["v30.vcf"] = {
        "4": "Anna-Lena B\u00f6hm", "18": "Anna-Lena B\u00f6hm", "13": "B\u00f6hm", "30": "Anna-Lena",
        "31": "MdB", "33": "Prof.", "35": "Stadtwerke; S\u00fcd", "34": "Leiterin, Vertrieb",
        "12": "+49 89 100", "38": "+49 89 200", "39": "+49 170 300", "10": "+49 89 400", "43": "+49 170 500",
        "41": "a.boehm@example.de", "46": "https://example.de/anna", "14": "Marienplatz 8, Hof",
        "15": "M\u00fcnchen", "47": "BY", "36": "80331", "16": "Deutschland", "45": "31.01.1970",
        # The home address loses against the work address and is kept, as it stood, before the note.
        "notes": home_line + "|/|/" + note.replace("\n", "|/"),
        "preferred": "2",
    }

    # Version 2.1 as older programs write it: quoted-printable values with soft line breaks and a charset.
    def qp(value):
        # Every 8-bit byte, "=" and the line ends escaped; soft line breaks after 75 characters.
        out, column = "", 0
        for byte in value.encode("windows-1252"):
            piece = "=%02X" % byte if byte >= 0x80 or byte in (0x3D, 0x0D, 0x0A) else chr(byte)
            if column + len(piece) > 75:
                out += "=\r\n"
                column = 0
            out += piece
            column += len(piece)
        return out

    note21 = "Notiz mit Umlauten \u00e4\u00f6\u00fc\u00df und dem Euro \u20ac.\r\nZweite Zeile: " + "lang " * 20 + "Ende."
    lines = [
        "BEGIN:VCARD", "VERSION:2.1",
        "N;CHARSET=windows-1252:Wei\u00df;Gr\u00e9gory;;Herr",
        "FN;CHARSET=windows-1252:Gr\u00e9gory Wei\u00df",
        "TEL;WORK;VOICE:030 1", "TEL;HOME;VOICE:030 2", "TEL;CELL:0171 3", "TEL;FAX;PREF:030 4", "TEL;HOME;FAX:030 5",
        "EMAIL;INTERNET:g@example.fr",
        "ADR;WORK;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp(";;Rue de l'\u00c9glise 5;Stra\u00dfburg;;67000;Frankreich"),
        "ADR;POSTAL;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp(";;Postfach 9;Kehl;;77694;"),
        "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp(note21),
        "X-KOL-FIELD-Kundennummer;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp("K-\u00e4 4711"),
        "END:VCARD", "",
    ]
    text = "\r\n".join(lines)
    if "=\r\n" not in text:
        raise SystemExit("the 2.1 card has no soft line break")
    with open(os.path.join(work, "v21.vcf"), "wb") as f:
        f.write(text.encode("windows-1252"))
    # vobject must read the card as meant, so that it is a fair card to hand to the library.
    card = vobject.readOne(io.StringIO(text), allowQP=True)
    a = card.contents["adr"][0].value
    if (card.note.value != note21 or a.street != "Rue de l'\u00c9glise 5" or a.city != "Stra\u00dfburg"
            or card.contents["x-kol-field-kundennummer"][0].value != "K-\u00e4 4711"):
        raise SystemExit("vobject reads the 2.1 card otherwise: %r %r" % (card.note.value, a))
    cards["v21.vcf"] = {
        "13": "Wei\u00df", "30": "Gr\u00e9gory", "33": "Herr", "4": "Gr\u00e9gory Wei\u00df",
        "18": "Gr\u00e9gory Wei\u00df", "12": "030 1", "38": "030 2", "39": "0171 3", "10": "030 4",
        "40": "030 5", "41": "g@example.fr", "14": "Rue de l'\u00c9glise 5", "15": "Stra\u00dfburg",
        "36": "67000", "16": "Frankreich",
        "notes": "ADR;POSTAL;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:;;Postfach 9;Kehl;;77694;|/|/"
                 + note21.replace("\r\n", "|/"),
        "preferred": "2",
        "field Kundennummer": "K-\u00e4 4711",
    }
    with open(os.path.join(work, "cards.txt"), "w") as f:
        f.write("\n".join(cards) + "\n")
    return cards


def check_read(work, expected):
    facts, current = {}, None
    with open(os.path.join(work, "read.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "card":
                current = facts.setdefault(value, {})
            elif key == "field":
                name, _, text = value.partition(" ")
                current["field " + name] = text
            else:
                current[key] = value
    failed = 0
    for name, want in expected.items():
        got = facts.get(name, {})
        problems = ["%s %r, want %r" % (k, got.get(k), v) for k, v in want.items() if got.get(k) != v]
        problems += ["%s %r not expected" % (k, v) for k, v in got.items() if k not in want]
        if problems:
            failed += 1
            print("not ok - read %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok - read %s" % name)
    return failed


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vcard_ref_")
    try:
        expected = made_cards(work)
        env = dict(os.environ, VCARD_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=VCardExportTest.ReferenceWrite:VCardReference.Read"],
                                      env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 2 tests" not in out:
            sys.stdout.write(out)
            print("not ok - the library's reference cases failed")
            return 1
        failed = check_written(work) + check_read(work, expected)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
