#!/usr/bin/python3
"""Checks the library's vCard writer and reader against python3-vobject.

The library's reference case writes cards of known contacts; vobject parses them, and every property
must hold what the contact holds. A written card must be plain ASCII (8-bit values go quoted-printable
with their charset), and no line may be longer than 76 octets. Then vobject makes cards of its own
(version 3.0 with folded lines and escapes, in UTF-8 as address books write them and in windows-1252,
and version 2.1 with quoted-printable values and soft line breaks, several telephone and address types),
and cards as other address books write them are added (2.1 in UTF-8, a card whose name carries a line
break that must not become a property of its own); the library reads them into contact records, and
each record field must be what vobject reads from the same card. Last, the library reads some of them
as contacts and writes them again: vobject must find in the new card every field the library read, and
each property once.
"""
import io
import os
import re
import shutil
import sys
import tempfile

import vobject

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

NOTE = ("Erste Zeile\r\nZweite Zeile mit = und \u20ac - "
        "dazu ein langer Text, der weit \u00fcber die Zeilenl\u00e4nge hinausgeht und umbrochen wird.")


class Card:
    def __init__(self):
        self.contents = {}

    def __getattr__(self, name):
        return self.contents[name][0]


def parse(path, problems):
    """vobject's content lines of a card the library wrote: unfolded, soft line breaks of
    quoted-printable values joined, values decoded with their charset. Not its card objects, which read
    every card as 3.0 and would cut a 2.1 text value at its first comma (3.0 escapes them)."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        problems.append("8-bit byte at %d" % e.start)
        text = data.decode("windows-1252")
    for number, line in enumerate(text.split("\r\n"), 1):
        if len(line.encode("windows-1252")) > 76:
            problems.append("line %d has %d octets" % (number, len(line)))
    card = Card()
    for line, number in vobject.base.getLogicalLines(io.StringIO(text), allowQP=True):
        # A name that is no property name makes vobject raise here.
        content = vobject.base.textLineToContentLine(line, number)
        card.contents.setdefault(content.name.lower(), []).append(content)
    return card


def types(line):
    found = {p.upper() for p in line.singletonparams}
    for p in line.params.get("TYPE", []):
        found.update(t.upper() for t in p.split(","))
    return found


def field_name(xname):
    """The user-field name of an X-KOL-FIELD- property: every other character than letters and digits
    is written "-" and two hexadecimal digits of its windows-1252 byte."""
    raw = re.sub(rb"-([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), xname.encode("ascii"))
    return raw.decode("windows-1252")


TEL_FIELDS = {frozenset(("WORK", "VOICE")): "12", frozenset(("HOME", "VOICE")): "38",
              frozenset(("CELL", "VOICE")): "39", frozenset(("PAGER", "VOICE")): "43",
              frozenset(("WORK", "FAX")): "10", frozenset(("HOME", "FAX")): "40"}


def written_fields(card):
    """The contact as vobject reads it from a card the library wrote: record field numbers, "notes",
    "preferred", "field <name>" (name case-folded), and "count <property>" for each property."""
    fields = {}

    def put(key, value):
        if value:
            fields[key] = value.replace("\r\n", "|/")

    for name, lines in card.contents.items():
        fields["count " + name] = len(lines)
    if "fn" in card.contents:
        put("4", card.fn.value)
        put("18", card.fn.value)
    if "n" in card.contents:
        for key, value in zip(("13", "30", "31", "33"), card.n.value.split(";")):
            put(key, value)
    for name, key in (("org", "35"), ("title", "34"), ("url", "46"), ("email", "41"), ("x-kerno-bday", "45"),
                      ("x-kerno-voicebox", "42"), ("x-kerno-2email", "48"), ("x-kerno-pdacategory", "49"),
                      ("note", "notes"), ("x-kerno-defaultaddr", "preferred")):
        if name in card.contents:
            put(key, card.contents[name][0].value)
    for tel in card.contents.get("tel", []):
        put(TEL_FIELDS.get(frozenset(types(tel)), "tel %s" % sorted(types(tel))), tel.value)
    if "adr" in card.contents:
        for key, value in zip(("", "", "14", "15", "47", "36", "16"), card.adr.value.split(";")):
            if key:
                put(key, value)
    for name, lines in card.contents.items():
        if name.startswith("x-kol-field-"):
            put("field " + field_name(name[len("x-kol-field-"):]).casefold(), lines[0].value)
    return fields


def compare(label, got, want, exact_keys=None):
    """want: key -> value. Keys of got outside want count only among exact_keys (a prefix test). User
    fields are compared by their names case-folded, as property names know no case."""
    def folded(d):
        return {("field " + k[6:].casefold() if k.startswith("field ") else k): v for k, v in d.items()}

    got, want = folded(got), folded(want)
    problems = ["%s %r, want %r" % (k, got.get(k), v) for k, v in want.items() if got.get(k) != v]
    if exact_keys:
        problems += ["%s %r not expected" % (k, v) for k, v in got.items()
                     if k not in want and any(k.startswith(p) for p in exact_keys)]
    if problems:
        print("not ok - %s: %s" % (label, "; ".join(problems)))
        return 1
    print("ok - %s" % label)
    return 0


def check_written(work):
    failed = 0
    problems = []
    card = parse(os.path.join(work, "full.vcf"), problems)
    got = written_fields(card)
    want = {
        "4": "Dr. J\u00fcrgen M\u00fcller", "18": "Dr. J\u00fcrgen M\u00fcller", "13": "M\u00fcller",
        "30": "J\u00fcrgen", "31": "K", "33": "Dr.", "35": "M\u00fcller & S\u00f6hne GmbH",
        "34": "Gesch\u00e4ftsf\u00fchrer", "12": "+49 30 1111", "38": "+49 30 2222", "39": "+49 171 3333",
        "43": "+49 171 4444", "10": "+49 30 5555", "40": "+49 30 6666", "41": "j.mueller@example.de",
        "46": "https://example.de/j", "14": "Hauptstra\u00dfe 1", "15": "Berlin", "47": "BE", "36": "10115",
        "16": "Deutschland", "45": "31.01.1970", "42": "+49 30 7777", "48": "jm@example.com",
        "49": "Gesch\u00e4ftlich", "notes": NOTE.replace("\r\n", "|/"), "preferred": "2",
        "field abteilung": "Einkauf \u00e4\u20ac",
    }
    failed += compare("written full.vcf", got, want, exact_keys=("field", "tel"))
    extra = []
    if card.version.value != "2.1":
        extra.append("version %r" % card.version.value)
    if sorted(types(card.email)) != ["INTERNET", "PREF"]:
        extra.append("email types %r" % sorted(types(card.email)))
    if types(card.adr) != {"WORK"}:
        extra.append("adr types %r" % types(card.adr))
    if card.label.value != "Hauptstra\u00dfe 1\r\nBerlin, BE 10115\r\nDeutschland":
        extra.append("label %r" % card.label.value)
    if card.bday.value != "19700131":
        extra.append("bday %r" % card.bday.value)
    if card.contents["x-kerno-category"][0].value != "0":
        extra.append("category")
    if not card.contents.get("rev"):
        extra.append("no REV")
    failed += compare("written full.vcf, the rest", {"problems": problems + extra}, {"problems": []})

    problems = []
    got = written_fields(parse(os.path.join(work, "small.vcf"), problems))
    failed += compare("written small.vcf", dict(got, problems=problems),
                      {"4": "Bob", "18": "Bob", "41": "bob@example.org", "problems": []},
                      exact_keys=("count tel", "count adr", "count note", "notes"))

    problems = []
    got = written_fields(parse(os.path.join(work, "lines.vcf"), problems))
    want = {
        "4": "Eve Mallory|/TEL;PREF:+1 666 6666", "13": "Mal|/lory", "30": " Eve",
        "34": "Chefin|/EMAIL:eve@evil.example", "35": "Firma Abteilung", "12": "+49 30 1|/TEL;PREF:666",
        "41": "eve@example.org",
        "46": "https://example.org/ein/sehr/langer/pfad/der/nicht/in/eine/zeile/passt/und/gefaltet/werden/"
              "muss?mit=parametern&und=mehr",
        "14": "Gartenweg 3|/Hinterhaus", "15": "K\u00f6ln", "49": "Privat|/X-KERNO-CATEGORY:7",
        "notes": " Anfang und Ende |/", "count tel": 1, "count email": 1, "count x-kerno-category": 1,
        "field mein feld": "gr\u00fcn", "field gr\u00f6\u00dfe": "XL", "field a:b;c": "wert",
        "field kunden-nr.": "K-1",
        "field sehr langer feldname mit umlauten \u00e4\u00f6\u00fc und zeichen": "\u00e4" * 100,
        "problems": [],
    }
    got["problems"] = problems
    failed += compare("written lines.vcf", got, want, exact_keys=("field", "tel"))
    return failed


def qp(value, charset):
    """Quoted-printable as older programs write it: every 8-bit byte, "=" and the line ends escaped;
    soft line breaks after 75 characters."""
    out, column = "", 0
    for byte in value.encode(charset):
        piece = "=%02X" % byte if byte >= 0x80 or byte in (0x3D, 0x0D, 0x0A) else chr(byte)
        if column + len(piece) > 75:
            out += "=\r\n"
            column = 0
        out += piece
        column += len(piece)
    return out


def made_cards(work):
    """Cards made by vobject and by hand, and the record fields the library must read from each."""
    cards = {}

    def write(name, data):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)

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
    if not any(line.startswith(" ") for line in text.split("\r\n")):
        raise SystemExit("vobject folded no line of the 3.0 card")
    # Address books write 3.0 cards in UTF-8; an older program may have written its ANSI text.
    write("v30.vcf", text.encode("utf-8"))
    write("v30ansi.vcf", text.encode("windows-1252"))
    home_line = next(line for line in text.split("\r\n") if line.startswith("ADR;TYPE=HOME"))
    v30 = {
        "4": "Anna-Lena B\u00f6hm", "18": "Anna-Lena B\u00f6hm", "13": "B\u00f6hm", "30": "Anna-Lena",
        "31": "MdB", "33": "Prof.", "35": "Stadtwerke; S\u00fcd", "34": "Leiterin, Vertrieb",
        "12": "+49 89 100", "38": "+49 89 200", "39": "+49 170 300", "10": "+49 89 400", "43": "+49 170 500",
        "41": "a.boehm@example.de", "46": "https://example.de/anna", "14": "Marienplatz 8, Hof",
        "15": "M\u00fcnchen", "47": "BY", "36": "80331", "16": "Deutschland", "45": "31.01.1970",
        # The home address loses against the work address and is kept, as it stood, before the note.
        "notes": home_line + "|/|/" + note.replace("\n", "|/"),
        "preferred": "2",
    }
    cards["v30.vcf"] = v30
    cards["v30ansi.vcf"] = v30

    # A small 3.0 card of vobject's: its UTF-8 name must arrive as it is.
    c = vobject.vCard()
    c.add("fn").value = "J\u00fcrgen Wei\u00df"
    c.add("n").value = vobject.vcard.Name(family="Wei\u00df", given="J\u00fcrgen")
    t = c.add("tel")
    t.value = "+49 30 1"
    t.type_paramlist = ["WORK"]
    write("juergen.vcf", c.serialize().encode("utf-8"))
    cards["juergen.vcf"] = {"4": "J\u00fcrgen Wei\u00df", "18": "J\u00fcrgen Wei\u00df", "13": "Wei\u00df",
                            "30": "J\u00fcrgen", "12": "+49 30 1", "preferred": "0"}

    # Version 2.1 as older programs write it: quoted-printable values with soft line breaks and a charset.
    note21 = "Notiz mit Umlauten \u00e4\u00f6\u00fc\u00df und dem Euro \u20ac.\r\nZweite Zeile: " + "lang " * 20 + "Ende."
    lines = [
        "BEGIN:VCARD", "VERSION:2.1",
        "N;CHARSET=windows-1252:Wei\u00df;Gr\u00e9gory;;Herr",
        "FN;CHARSET=windows-1252:Gr\u00e9gory Wei\u00df",
        "TEL;WORK;VOICE:030 1", "TEL;HOME;VOICE:030 2", "TEL;CELL:0171 3", "TEL;FAX;PREF:030 4", "TEL;HOME;FAX:030 5",
        "EMAIL;INTERNET:g@example.fr",
        "ADR;WORK;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:"
        + qp(";;Rue de l'\u00c9glise 5;Stra\u00dfburg;;67000;Frankreich", "windows-1252"),
        "ADR;POSTAL;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp(";;Postfach 9;Kehl;;77694;", "windows-1252"),
        "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp(note21, "windows-1252"),
        "X-KOL-FIELD-Kundennummer;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:" + qp("K-\u00e4 4711", "windows-1252"),
        "END:VCARD", "",
    ]
    text = "\r\n".join(lines)
    if "=\r\n" not in text:
        raise SystemExit("the 2.1 card has no soft line break")
    write("v21.vcf", text.encode("windows-1252"))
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

    # Version 2.1 in UTF-8, as phones write it, after a byte order mark, and a second card behind it.
    title = "Gesch\u00e4ftsf\u00fchrerin der M\u00fcller & S\u00f6hne Handelsgesellschaft f\u00fcr Ger\u00e4te"
    lines = [
        "BEGIN:VCARD", "VERSION:2.1",
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp("M\u00fcller;J\u00fcrgen;;;", "utf-8"),
        "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp("J\u00fcrgen M\u00fcller", "utf-8"),
        "TITLE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp(title, "utf-8"),
        "item1.TEL;TYPE=HOME;TYPE=FAX:030 9", "TEL;TYPE=CELL;TYPE=pref:0171 9",
        "END:VCARD",
        "BEGIN:VCARD", "VERSION:2.1", "FN:Zweite Karte", "TEL;WORK:1", "END:VCARD", "",
    ]
    text = "\r\n".join(lines)
    write("v21utf8.vcf", b"\xef\xbb\xbf" + text.encode("ascii"))
    card = vobject.readOne(io.StringIO(text), allowQP=True)
    if card.title.value != title or card.fn.value != "J\u00fcrgen M\u00fcller":
        raise SystemExit("vobject reads the UTF-8 2.1 card otherwise: %r" % card.title.value)
    cards["v21utf8.vcf"] = {
        "13": "M\u00fcller", "30": "J\u00fcrgen", "4": "J\u00fcrgen M\u00fcller", "18": "J\u00fcrgen M\u00fcller",
        "34": title, "10": "030 9", "39": "0171 9", "preferred": "0", "more": "cards",
    }

    # A name with an escaped line end and a property behind it: a name is one line, and no property.
    write("eve.vcf", b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve Mallory\\nTEL;PREF:+1 666 6666\r\nN:Mallory;Eve;;;\r\n"
                     b"TEL;TYPE=WORK:+1 555 0100\r\nEMAIL:eve@example.org\r\nEND:VCARD\r\n")
    cards["eve.vcf"] = {"4": "Eve Mallory TEL;PREF:+1 666 6666", "18": "Eve Mallory TEL;PREF:+1 666 6666",
                        "13": "Mallory", "30": "Eve", "12": "+1 555 0100", "41": "eve@example.org", "preferred": "2"}

    with open(os.path.join(work, "cards.txt"), "w") as f:
        f.write("\n".join(cards) + "\n")
    with open(os.path.join(work, "rewrite.txt"), "w") as f:
        f.write("\n".join(("v30.vcf", "v21.vcf", "v21utf8.vcf", "eve.vcf")) + "\n")
    return cards


def read_facts(work):
    facts, current = {}, None
    with open(os.path.join(work, "read.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "card":
                current = facts.setdefault(value, {})
            elif key == "field":
                name, _, text = value.partition("\t")
                current["field " + name] = text
            else:
                current[key] = value
    return facts


def check_read(facts, expected):
    failed = 0
    for name, want in expected.items():
        failed += compare("read " + name, facts.get(name, {}), want, exact_keys=("",))
    return failed


def check_rewritten(work, facts):
    """Each card the library wrote of a contact it read holds, for vobject, what it read; and every
    property once."""
    failed = 0
    with open(os.path.join(work, "rewrite.txt")) as f:
        names = [n for n in f.read().split("\n") if n]
    for name in names:
        problems = []
        got = written_fields(parse(os.path.join(work, name + ".back"), problems))
        want = {k: v for k, v in facts[name].items() if k != "more"}
        for prop in ("fn", "n", "email", "note", "url", "org", "title", "adr"):
            if ("count " + prop) in got:
                want["count " + prop] = 1
        got["problems"] = problems
        want["problems"] = []
        failed += compare("rewritten " + name, got, want, exact_keys=("1", "2", "3", "4", "field", "tel"))
        if name == "eve.vcf" and (got.get("count tel"), got.get("count email")) != (1, 1):
            failed += 1
            print("not ok - rewritten eve.vcf: %r TEL and %r EMAIL lines" % (got.get("count tel"),
                                                                             got.get("count email")))
    return failed


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vcard_ref_")
    try:
        expected = made_cards(work)
        env = dict(os.environ, VCARD_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine(
            [exe, "--gtest_filter=VCardExportTest.ReferenceWrite:VCardReference.Read:VCardExportTest.ReferenceRewrite"],
            env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 3 tests" not in out:
            sys.stdout.write(out)
            print("not ok - the library's reference cases failed")
            return 1
        facts = read_facts(work)
        failed = check_written(work) + check_read(facts, expected) + check_rewritten(work, facts)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
