#!/usr/bin/python3
"""Checks the MIME composer against Python's email package.

Python makes the entries' texts, HTML bodies, attachments (of every size modulo 3, binary, named
with umlauts and with quotes, stored messages, inline images) and recipients, and the library's
reference case (ComposerReference.WriteSamples) writes each entry as an Internet message under Wine.
The shapes: plain, HTML, inline images, binary attachments, long lines, CR-only and LF-only line
ends, many recipients, non-ASCII names, quotes in attachment names, a Reply-To with umlauts, stored
mails (7-bit, 8-bit, with a long line, with bare line ends), texts that hold the delimiter lines
of the boundaries of the surrounding seconds, and long UTF-8 attachment names whose characters of two,
three and four bytes fall on every place where a section of RFC 2231 can end (each section must
decode alone). Every message must parse with email.policy.default
without a defect in any header or part, into the tree the entry's content calls for, with the same
decoded text, HTML, attachment data and names, content ids, subject and recipients; header lines are
ASCII, every message has a Message-ID, lines stay within 998 octets, those of Base64 and
quoted-printable parts within 76, text parts carry CR LF line ends only; the boundaries follow the
library's rule, one level number per nesting level.
"""
import email
import email.policy
import os
import random
import re
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402
from messagechecks import check_message, leaves  # noqa: E402

# Letters that code page 850 holds, so that the entries' OEM texts can carry them.
LETTERS = "abcxyzABCXYZ 0129.,:-!?()\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df\u00e9\u00e8\u00ea\u00e0\u00e7\u00f1"
SECTION = re.compile(r"filename\*(\d+)\*=([^;\s]+)")
BOUNDARY = re.compile(r"^----_=_NextPart_(\d{3})_[0-9A-F]{8}\.[0-9A-F]{8}$")
# The numbers of the reference entries' boundaries: JobID 0x1234 and StatusTime 0x5F000000.
JOB_ID, STATUS_TIME = 0x1234, 0x5F000000


def delimiter_lines(seconds=range(-2, 3), levels=range(3)):
    """The delimiter lines of the reference entries' boundaries for the seconds around their own."""
    out = []
    for level in levels:
        for second in seconds:
            b = "------_=_NextPart_%03d_%08X.%08X" % (level, JOB_ID, STATUS_TIME + second)
            out += [b, b + "--"]
    return out


def words(rng, n):
    return " ".join("".join(rng.choice(LETTERS.replace(" ", "")) for _ in range(rng.randrange(1, 12))) for _ in range(n))


def split_lines(text):
    """The lines of a text whatever its line ends (CR LF, CR, LF)."""
    return re.split(r"\r\n|\r|\n", text)


def body_text(rng, lines, ascii_only=False):
    out = []
    for _ in range(lines):
        line = words(rng, rng.randrange(0, 30))
        if ascii_only:
            line = line.encode("ascii", "replace").decode().replace("?", "q")
        out.append(line)
    out.append(".Punkt am Anfang einer Zeile")
    out.append("x" * 200)
    return "\r\n".join(out) + "\r\n"


class Case:
    def __init__(self, name):
        self.name = name
        self.lines = ["case " + name]
        self.expect = {"attachments": [], "to": [], "cc": [], "reply_to": []}
        self.encoding = "cp850"

    def add(self, line):
        self.lines.append(line)


def make_cases(work, rng):
    cases = []

    def write(name, data):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        return name

    def common(case, text, subject, plain="iso-8859-1", html_charset="utf-8", from_name="Anna \u00c4lt",
               to=(("Bob Baumann", "bob@example.org"), ("", "carl@example.org")), cc=(("", "dora@example.org"),)):
        case.add("subject " + subject)
        case.add("from anna@example.org")
        case.add("fromname " + from_name)
        case.add("plaincharset " + plain)
        case.add("htmlcharset " + html_charset)
        for kind, people in (("to", to), ("cc", cc)):
            for name, address in people:
                case.add("%s %s" % (kind, '"%s" <%s>' % (name, address) if name else address))
        case.add("text " + write(case.name + ".txt", text.encode("utf-8")))
        case.expect.update(text=text, subject=subject, to=list(to), cc=list(cc), from_name=from_name)

    def attach(case, size, name, cid=None, mail=False, data=None):
        if data is None:
            data = bytes(rng.randrange(256) for _ in range(size)) if not mail else (
                "From: x@example.org\r\nSubject: weiter\r\n\r\nDer Text\r\nohne Ende").encode()
        file = write("%s.a%d" % (case.name, len(case.expect["attachments"])), data)
        case.add("%s %s|%s%s" % ("mail" if mail else "att", file, name, "|" + cid if cid else ""))
        case.expect["attachments"].append({"name": name, "data": data, "cid": cid, "mail": mail})

    def html(case, charset="utf-8", image=None):
        body = "<html><body><p>Gr\u00fc\u00dfe an %s</p>%s%s</body></html>" % (
            words(rng, 3), '<img src="cid:%s">' % image if image else "", "<br>" * 40 + "y" * 300)
        case.add("html " + write(case.name + ".html", body.encode("utf-8")))
        case.expect["html"] = body

    c = Case("plain_ascii")
    common(c, body_text(rng, 5, ascii_only=True), "Einfacher Text")
    c.expect["tree"] = "text/plain"
    cases.append(c)

    c = Case("plain_latin")
    common(c, body_text(rng, 40), "Gr\u00fc\u00dfe aus K\u00f6ln " + words(rng, 12))
    c.expect["tree"] = "text/plain"
    cases.append(c)

    c = Case("plain_utf8")
    common(c, body_text(rng, 20) + "Euro \u20ac und \u0416\u0438\u0437\u043d\u044c\r\n", "UTF-8", plain="utf-8")
    c.expect["tree"] = "text/plain"
    cases.append(c)

    c = Case("alternative")
    common(c, body_text(rng, 10), "Mit HTML")
    html(c)
    c.expect["tree"] = "multipart/alternative[text/plain,text/html]"
    cases.append(c)

    c = Case("alternative_latin")
    common(c, body_text(rng, 10), "HTML in Latin-1")
    html(c, charset="iso-8859-1")
    c.lines = [line if not line.startswith("htmlcharset") else "htmlcharset iso-8859-1" for line in c.lines]
    c.expect["tree"] = "multipart/alternative[text/plain,text/html]"
    cases.append(c)

    c = Case("mixed")
    common(c, body_text(rng, 10), "Anh\u00e4nge")
    for i, size in enumerate([0, 1, 2, 3, 57, 58, 59, 4096, 10000]):
        attach(c, size, "anhang%d.bin" % i)
    attach(c, 700, "\u00dcbersicht f\u00fcr M\u00fcller.pdf")
    attach(c, 0, "weiter.eml", mail=True)
    c.expect["tree"] = "multipart/mixed[text/plain," + ",".join(
        ["application/octet-stream"] * 10 + ["message/rfc822"]) + "]"
    cases.append(c)

    c = Case("mixed_html")
    common(c, body_text(rng, 10), "HTML und Anh\u00e4nge")
    html(c)
    attach(c, 300, "plan.bin")
    attach(c, 301, "bild.jpg")
    c.expect["tree"] = "multipart/mixed[multipart/alternative[text/plain,text/html],application/octet-stream,image/jpeg]"
    cases.append(c)

    c = Case("related")
    common(c, body_text(rng, 10), "Bilder im Text")
    html(c, image="bild1@example.org")
    attach(c, 2000, "bild1.gif", cid="bild1@example.org")
    attach(c, 2001, "bild2.gif", cid="bild2@example.org")
    c.expect["tree"] = "multipart/related[multipart/alternative[text/plain,text/html],image/gif,image/gif]"
    cases.append(c)

    c = Case("related_mixed")
    common(c, body_text(rng, 10), "Bilder und Anh\u00e4nge")
    html(c, image="bild1@example.org")
    attach(c, 500, "plan.bin")
    attach(c, 2000, "bild1.gif", cid="bild1@example.org")
    attach(c, 999, "liste.bin")
    c.expect["tree"] = ("multipart/mixed[multipart/related[multipart/alternative[text/plain,text/html],image/gif],"
                        "application/octet-stream,application/octet-stream]")
    cases.append(c)

    # A 7-bit text with lines a message line cannot carry: it goes quoted-printable, unchanged.
    c = Case("long_lines")
    common(c, "kurz\r\n" + "a" * 998 + "\r\n" + "b" * 999 + "\r\n" + ("lang " * 400) + "\r\nEnde\r\n", "Lange Zeilen")
    c.expect["tree"] = "text/plain"
    cases.append(c)

    # Texts with line ends of one byte: CR LF on the wire, in a 7-bit, a quoted-printable and a Base64
    # text part and beside an HTML part.
    for name, end, plain in (("cr_only", "\r", "iso-8859-1"), ("lf_only", "\n", "iso-8859-1"),
                             ("cr_only_latin", "\r", "iso-8859-1"), ("lf_only_utf8", "\n", "utf-8")):
        c = Case(name)
        lines = ["Zeile eins", "", "Zeile drei", "."]
        if "latin" in name or "utf8" in name:
            lines.append("Gr\u00fc\u00dfe")
        common(c, end.join(lines) + end, "Zeilenenden " + name, plain=plain)
        if name == "lf_only":
            html(c)
            c.expect["tree"] = "multipart/alternative[text/plain,text/html]"
        else:
            c.expect["tree"] = "text/plain"
        cases.append(c)

    # Many recipients, with names that need quotes or encoding.
    c = Case("many_recipients")
    people = [("Empf\u00e4nger %d" % i if i % 3 == 0 else "Doe, John %d" % i if i % 3 == 1 else "", "r%d@example.org" % i)
              for i in range(60)]
    people.append(('Hans "Hanne" Meier', "hanne@example.org"))
    common(c, body_text(rng, 3), "Rundschreiben", to=people[:45], cc=people[45:])
    c.expect["tree"] = "text/plain"
    cases.append(c)

    # A Reply-To of two lines, the first with umlauts in its name.
    c = Case("reply_to")
    common(c, body_text(rng, 3), "Antwort bitte an J\u00fcrgen")
    c.add('replyto "J\u00fcrgen M\u00fcller" <juergen@example.org>')
    c.add("replyto team@example.org")
    c.expect["reply_to"] = [("J\u00fcrgen M\u00fcller", "juergen@example.org"), ("", "team@example.org")]
    c.expect["tree"] = "text/plain"
    cases.append(c)

    # Attachment names with quotes, a semicolon, an equals sign, umlauts and a length that takes
    # several lines; an inline image with a quote in its name.
    c = Case("quoted_names")
    common(c, body_text(rng, 3), "Namen")
    html(c, image="bild1@example.org")
    for name in ('Bericht "final"; v2.txt', "x;y=z.txt", "Sch\u00f6ne \"Gr\u00fc\u00dfe\".pdf",
                 "\u00c4" * 40 + " sehr langer Name mit Umlauten \u00fc\u00f6.bin", "Name mit  zwei Blanks.txt"):
        attach(c, 33, name)
    attach(c, 40, 'bild "1".gif', cid="bild1@example.org")
    c.expect["tree"] = ("multipart/mixed[multipart/related[multipart/alternative[text/plain,text/html],image/gif],"
                        + ",".join(["application/octet-stream"] * 5) + "]")
    cases.append(c)

    # Stored mails: 7-bit and 8-bit go as message parts, declared as what they are; one with a line
    # longer than a message line and one with bare line ends go as the files they are.
    c = Case("stored_mails")
    common(c, body_text(rng, 3), "Weitergeleitet")
    head = "From: x@example.org\r\nSubject: weiter\r\n\r\n"
    attach(c, 0, "sieben.eml", mail=True, data=(head + "Nur ASCII\r\n").encode())
    attach(c, 0, "acht.eml", mail=True, data=(head + "Gr\u00fc\u00dfe\r\n").encode("latin-1"))
    attach(c, 0, "lang.eml", mail=True, data=(head + "x" * 1500 + "\r\n").encode())
    attach(c, 0, "unix.eml", mail=True, data=(head.replace("\r\n", "\n") + "eins\nzwei\n").encode())
    c.expect["tree"] = "multipart/mixed[text/plain,message/rfc822,message/rfc822,application/octet-stream,application/octet-stream]"
    cases.append(c)

    # A 7-bit text and a stored mail made in the same second that hold the delimiter lines of the
    # boundaries of the surrounding seconds: no part may hold a delimiter of its message.
    c = Case("delimiters")
    quoted = "\r\n".join(delimiter_lines()) + "\r\n"
    common(c, "Vorher\r\n" + quoted + "Nachher\r\n", "Grenzen")
    html(c)
    same = "------_=_NextPart_000_%08X.%08X" % (JOB_ID, STATUS_TIME)
    inner = ("From: x@example.org\r\nSubject: weiter\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n"
             " boundary=\"%s\"\r\n\r\n%s\r\nContent-Type: text/plain\r\n\r\nInnen\r\n%s--\r\n"
             % (same[2:], same, same)).encode()
    attach(c, 0, "gleiche Sekunde.eml", mail=True, data=inner)
    attach(c, 100, "daten.bin")
    c.expect["tree"] = "multipart/mixed[multipart/alternative[text/plain,text/html],message/rfc822,application/octet-stream]"
    cases.append(c)

    # A message whose header texts are UTF-8: letters that no OEM code page holds.
    c = Case("utf8_headers")
    c.encoding = "utf-8"
    c.add("utf8headers")
    common(c, body_text(rng, 5), "\u041f\u0440\u0438\u0432\u0435\u0442 Gr\u00fc\u00dfe \u20ac " + words(rng, 10),
           plain="utf-8", from_name="\u0410\u043d\u043d\u0430 \u0410\u043b\u0442")
    attach(c, 100, "\u041e\u0442\u0447\u0451\u0442.pdf")
    c.expect["tree"] = "multipart/mixed[text/plain,application/octet-stream]"
    cases.append(c)

    # Long attachment names beyond ASCII go in the sections of RFC 2231: characters of two, three and
    # four bytes, moved by a few ASCII letters across every place where a section can end.
    c = Case("long_utf8_names")
    c.encoding = "utf-8"
    c.add("utf8headers")
    common(c, body_text(rng, 3), "Lange Namen", plain="utf-8")
    for letter, count in (("\u00fc", 40), ("\u6f22", 30), ("\U0001f600", 20)):
        for shift in range(3 * len(letter.encode("utf-8"))):
            attach(c, 20, "M" + "x" * shift + letter * count + "llabfuhr.txt")
    c.expect["tree"] = "multipart/mixed[text/plain,%s]" % ",".join(["application/octet-stream"] * len(c.expect["attachments"]))
    cases.append(c)

    for c in cases:
        c.add("end")
    with open(os.path.join(work, "cases.txt"), "wb") as f:
        for c in cases:
            f.write("\r\n".join(c.lines).encode(c.encoding) + b"\r\n")
    return cases


def tree(part):
    if part.is_multipart() and part.get_content_type() != "message/rfc822":
        return "%s[%s]" % (part.get_content_type(), ",".join(tree(p) for p in part.iter_parts()))
    return part.get_content_type()


def lines_of(text):
    return text.replace("\r\n", "\n").rstrip("\n").split("\n")


def sections_decode_alone(part, fail):
    """Each RFC 2231 section of the disposition's file name decodes alone in the charset its first
    section names: readers that decode section by section show no broken letter."""
    raw = " ".join(v for k, v in part.raw_items() if k.lower() == "content-disposition")
    charset = None
    for number, value in SECTION.findall(raw.replace("\r\n", "")):
        if number == "0":
            charset, _, value = value.split("'", 2)
        try:
            urllib.parse.unquote_to_bytes(value).decode(charset or "ascii")
        except (UnicodeDecodeError, LookupError) as e:
            fail("section %s of the file name %r does not decode alone: %s" % (number, value, e))


def check(case, raw, failures):
    def fail(what):
        failures.append("%s: %s" % (case.name, what))

    msg = check_message(raw, fail)
    if tree(msg) != case.expect["tree"]:
        fail("tree %s, not %s" % (tree(msg), case.expect["tree"]))

    if str(msg["subject"]) != case.expect["subject"]:
        fail("subject %r" % str(msg["subject"]))
    for kind in ("to", "cc", "reply_to"):
        header = msg[kind.replace("_", "-")]
        got = [(a.display_name, a.addr_spec) for a in header.addresses] if header is not None else []
        if got != [tuple(p) for p in case.expect[kind]]:
            fail("%s %r" % (kind, got))
    sender = msg["from"].addresses[0]
    if sender.addr_spec != "anna@example.org" or sender.display_name != case.expect["from_name"]:
        fail("from %r" % (sender,))
    if str(msg["mime-version"]) != "1.0":
        fail("MIME-Version")
    if str(msg["x-mailer"]) != "Norix by Zarvo Software, Germany, Mime Converter 101.20":
        fail("X-Mailer %r" % str(msg["x-mailer"]))

    text = msg.get_body(preferencelist=("plain",))
    if text is None or split_lines(text.get_content().rstrip("\r\n")) != split_lines(case.expect["text"].rstrip("\r\n")):
        fail("text body differs: %r" % (text.get_content()[:300] if text else None))
    if "html" in case.expect:
        body = msg.get_body(preferencelist=("html",))
        if body is None or lines_of(body.get_content()) != lines_of(case.expect["html"]):
            fail("HTML body differs: %r" % (body.get_content()[:200] if body else None))

    found = [p for p in leaves(msg) if p is not text and p.get_content_type() != "text/html"]
    expected = case.expect["attachments"]
    inline = [a for a in expected if a["cid"]]
    ordered = inline + [a for a in expected if not a["cid"]]
    if len(found) != len(expected):
        fail("%d parts for %d attachments" % (len(found), len(expected)))
    for part, want in zip(found, ordered):
        label = want["name"]
        if want["mail"] and part.get_content_type() == "message/rfc822":
            # A message part: its bytes as they stand, declared as what they are.
            inner = part.get_payload(0)
            reference = email.message_from_bytes(want["data"], policy=email.policy.default)
            if str(inner["subject"]) != str(reference["subject"]) or inner.as_bytes() != reference.as_bytes():
                fail("%s: the stored message differs" % label)
            cte = str(part["content-transfer-encoding"]).lower()
            if cte != ("8bit" if max(want["data"]) > 127 else "7bit"):
                fail("%s: a stored message declared %s" % (label, cte))
        elif part.get_payload(decode=True) != want["data"]:
            fail("%s: data differs" % label)
        if want["cid"]:
            if part["content-id"] != "<%s>" % want["cid"] or part.get_content_disposition() is not None:
                fail("%s: content id %r, disposition %r" % (label, part["content-id"], part.get_content_disposition()))
            if part["content-type"].params.get("name") != want["name"]:
                fail("%s: name %r" % (label, part["content-type"].params.get("name")))
        else:
            sections_decode_alone(part, lambda what: fail("%s: %s" % (label, what)))
            if part.get_filename() != want["name"]:
                fail("%s: file name %r" % (label, part.get_filename()))
            if part.get_content_disposition() != "attachment":
                fail("%s: disposition %r" % (label, part.get_content_disposition()))
            if part["content-type"].params.get("name") != want["name"]:
                fail("%s: name %r" % (label, part["content-type"].params.get("name")))

    def levels(part, depth):
        if not part.is_multipart() or part.get_content_type() == "message/rfc822":
            return
        m = BOUNDARY.match(part.get_boundary() or "")
        if not m or int(m.group(1)) != depth:
            fail("boundary %r at level %d" % (part.get_boundary(), depth))
        for p in part.iter_parts():
            levels(p, depth + 1)

    levels(msg, 0)


def main():
    exe = sys.argv[1]
    rng = random.Random(24)
    work = tempfile.mkdtemp(prefix="composer-")
    try:
        cases = make_cases(work, rng)
        env = dict(os.environ, COMPOSER_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        code, out, _ = run_wine([exe, "--gtest_filter=ComposerReference.*"], env=env, merge=True)
        if code != 0 or "[  PASSED  ] 1 test" not in out:
            print(out)
            print("FAILED: the reference case did not run")
            return 1
        failures = []
        for case in cases:
            path = os.path.join(work, case.name + ".eml")
            if not os.path.exists(path):
                failures.append("%s: no message written" % case.name)
                continue
            with open(path, "rb") as f:
                check(case, f.read(), failures)
        for failure in failures:
            print("FAILED:", failure)
        print("%d messages checked, %d failures" % (len(cases), len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
