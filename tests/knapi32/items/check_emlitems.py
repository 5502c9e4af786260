#!/usr/bin/python3
"""Opens Internet messages as mail items and compares them with Python's email package.

A table of messages of the shapes real mailboxes hold, most made with Python's email package and some
written byte by byte: long folded recipient lists, hundreds of attachments, names and subjects in
the characters of the OEM code page and in raw UTF-8, message files with "." lines, address groups,
dates without seconds, unnamed attachments of text types, pictures between texts, charsets only the
platform knows, long sender names, and broken messages (stray bytes in Base64, no empty line after the
header, a multipart that is never closed, deep nesting, a message cut off inside an attachment).

The library's case EmlItemReference.* (knapi32_core_tests) logs on to a share of its own, opens each
message as a client does (Account.ExecCommand 31) and writes what the item answers: subject, sender,
To and Cc with their names, date, plain and HTML body, attachment names, sizes and bytes. Each field
must equal what Python reads from the same bytes, with the rules the entry's stored form sets: texts
of the record (subject, names) are OEM text, so they are compared as the process's OEM code page
holds them; an unnamed part gets its made-up name. Broken messages must open (no crash, no hang) with
every part that can be recovered.
"""
import base64
import datetime
import email
import email.policy
import email.utils
import os
import random
import shutil
import sys
import tempfile
import zoneinfo
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

# The code page of OEM text in the tests' locale (LC_ALL=de_DE.UTF-8): the record's texts pass it.
OEM = "cp850"
# The most attachments an entry's file set numbers (".$01" to ".$100").
MAX_ATTACHMENTS = 256


def oem(text):
    # The euro sign, which the OEM code page lacks, travels as 0x7F and comes back.
    return "".join(c if c == "\u20ac" else c.encode(OEM, "replace").decode(OEM) for c in text)


def raw_utf8(text):
    """A text Python read from raw 8-bit header bytes keeps them as escapes: UTF-8 they are."""
    try:
        return text.encode("utf-8", "surrogateescape").decode("utf-8")
    except UnicodeDecodeError:
        return text


def lf(text):
    return text.replace("\r\n", "\n")


class Shape:
    """One message and the differences from what Python's own reading predicts."""

    def __init__(self, name, data, **expect):
        self.name = name
        self.data = data
        self.expect = expect


def build(message, policy=email.policy.SMTP):
    return message.as_bytes(policy=policy)


def plain_message(subject, body="Hello\n", cte=None, **headers):
    m = EmailMessage()
    m["Subject"] = subject
    m["From"] = headers.pop("From", "Anna <anna@example.org>")
    m["To"] = headers.pop("To", "bob@example.org")
    m["Date"] = headers.pop("Date", "Mon, 14 Dec 2026 10:00:00 +0100")
    for key, value in headers.items():
        m[key.replace("_", "-")] = value
    m.set_content(body, cte=cte) if cte else m.set_content(body)
    return m


def shapes(rng):
    table = []

    def add(name, data, **expect):
        table.append(Shape(name, data, **expect))

    # The everyday shapes.
    add("plain", build(plain_message("Hallo")))
    m = plain_message("Alternative", "Plain version\n")
    m.add_alternative("<html><body><p>HTML version</p></body></html>\n", subtype="html")
    add("alternative", build(m))
    m = plain_message("Mixed", "See the files\n", Cc='"Doe, John" <john@example.org>, carl@example.org')
    for size in (0, 1, 2, 3, 1000, 70001):
        m.add_attachment(bytes(rng.randrange(256) for _ in range(size)), maintype="application",
                         subtype="octet-stream", filename="file%d.bin" % size)
    add("mixed", build(m))
    inner = plain_message("inner", "The forwarded text\n")
    m = plain_message("Report", "See the forwarded message\n")
    m.add_attachment(inner)
    add("forwarded", build(m), names=["Report.eml"])

    # To and Cc of any length: folded over many lines, and one line of thousands of characters.
    names = ", ".join('"Person %d" <person%d@example.org>' % (i, i) for i in range(40))
    add("to40names", build(plain_message("forty", To=names)))
    add("to70short", build(plain_message("seventy", To=", ".join("u%d@x.org" % i for i in range(70)))))
    add("to5000", build(plain_message("five thousand", To=", ".join("user%04d@example.com" % i for i in range(5000)))))
    add("cc300", build(plain_message("cc", Cc=", ".join("Kollege %d <k%d@example.net>" % (i, i) for i in range(300)))))
    long_line = ", ".join("long%d@example.com" % i for i in range(100))
    add("tolongline", b"From: anna@example.org\r\nTo: " + long_line.encode() + b"\r\nSubject: one line\r\n"
        b"Date: Mon, 14 Dec 2026 10:00:00 +0100\r\n\r\nText\r\n")

    # Hundreds of attachments: as many as the entry numbers are kept whole; more leave the entry intact.
    for count in (MAX_ATTACHMENTS, 300):
        m = plain_message("%d attachments" % count, "Many files\n")
        for i in range(count):
            m.add_attachment(("file %d\n" % i).encode() * (1 + i % 5), maintype="application",
                             subtype="octet-stream", filename="f%03d.txt" % i)
        add("attach%d" % count, build(m), attachments=min(count, MAX_ATTACHMENTS))

    # Characters of the OEM code page that another code page places elsewhere.
    m = plain_message("Gr\u00fc\u00dfe von \u00d8ystein \u00c6r\u00f8 \u00e5 \u00f0", "Text\n",
                      From="\u00d8ystein \u00c6r\u00f8 <oystein@example.no>",
                      To="\u00c5se \u00d8deg\u00e5rd <ase@example.no>, \u00c9milie <emilie@example.fr>")
    add("oemletters", build(m))

    # Raw UTF-8 in the header: subject, names and a file name, as mail programs write it now.
    m = plain_message("Gr\u00fc\u00dfe \u00d8ystein \u20ac", "Text\n", From="J\u00fcrgen M\u00fcller <juergen@example.de>",
                      To="\u00c5se <ase@example.no>", Cc="Fran\u00e7ois <francois@example.fr>")
    m.add_attachment(b"data", maintype="application", subtype="octet-stream", filename="B\u00fcro-Pl\u00e4ne.txt")
    add("rawutf8", build(m, email.policy.SMTPUTF8))

    # A message file is no SMTP data: "." lines and doubled dots are text.
    add("dots", build(plain_message("dots", "Zeile\n.\n..\n...\n.Punkt\nEnde\n")))
    add("dotsqp", build(plain_message("dots qp", "Zeile \u00e4\n.\n...\nEnde\n", cte="quoted-printable")))

    # Address fields without a blank after the colon, and groups.
    add("tonoblank", b"From:anna@example.org\r\nTo:bob@example.com\r\nCc:carl@example.net\r\nSubject:x\r\n"
        b"Date: Mon, 14 Dec 2026 10:00:00 +0100\r\n\r\nText\r\n")
    add("groups", build(plain_message("groups", To="undisclosed-recipients:;",
                                      Cc="Team: carl@example.net, Dora <dora@example.net>;, eve@example.net")))

    # A date without seconds.
    # (Written byte by byte: Python's generator would write the seconds.)
    for name, date in (("noseconds", "Mon, 14 Dec 2026 10:00 +0100"), ("nosecondsword", "14 Dec 2026 23:59 EST"),
                       ("nosecondshyphen", "Sun, 3-Jan-2027 07:05 -0800")):
        add(name, ("From: anna@example.org\r\nTo: bob@example.org\r\nSubject: no seconds\r\nDate: %s\r\n\r\n"
                   "Text\r\n" % date).encode())

    # Unnamed attachments of text types.
    m = MIMEMultipart("mixed")
    for key, value in (("Subject", "csv"), ("From", "anna@example.org"), ("To", "bob@example.org")):
        m[key] = value
    m.attach(MIMEText("See the table\n", "plain", "utf-8"))
    m.attach(MIMEText("a;b;c\n1;2;3\n", "csv", "utf-8"))
    m.attach(MIMEText("<x>1</x>\n", "xml", "utf-8"))
    add("unnamedcsv", build(m), names=["ATT00001.csv", "ATT00002.xml"])

    # A plain mail with a picture between two texts: both texts stay in the body.
    picture = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffd9")
    m = MIMEMultipart("mixed")
    for key, value in (("Subject", "picture"), ("From", "anna@example.org"), ("To", "bob@example.org")):
        m[key] = value
    m.attach(MIMEText("Before the picture\n", "plain", "utf-8"))
    image = MIMEImage(picture, "jpeg")
    image.add_header("Content-Disposition", "inline", filename="bild.jpg")
    m.attach(image)
    after = MIMEText("After the picture\n", "plain", "utf-8")
    after.add_header("Content-Disposition", "inline")
    m.attach(after)
    add("picturebetween", build(m), plain="Before the picture\nAfter the picture\n", texts_in_html=True,
        skip_leaves=[3])

    # Charsets that only the platform's code pages hold.
    for charset, text in (("euc-kr", "\uc548\ub155\ud558\uc138\uc694, \uc138\uacc4\n"),
                          ("gbk", "\u4f60\u597d\uff0c\u4e16\u754c \u9555\n"),
                          ("koi8-u", "\u0491\u0454\u0456\u0457 \u0490\u0404\u0406\u0407\n")):
        m = EmailMessage()
        for key, value in (("Subject", charset), ("From", "anna@example.org"), ("To", "bob@example.org")):
            m[key] = value
        m.set_content(text, charset=charset, cte="base64")
        add("charset_" + charset, build(m))
    word = "=?euc-kr?B?%s?=" % base64.b64encode("\uc548\ub155 Welt".encode("euc-kr")).decode()
    add("wordeuckr", b"From: anna@example.org\r\nTo: bob@example.org\r\nSubject: " + word.encode() + b"\r\n"
        b"Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=euc-kr\r\n"
        b"Content-Transfer-Encoding: 8bit\r\n\r\n" + "\uc548\ub155\r\n".encode("euc-kr"))
    # Line ends of a Unix file.
    add("plain_lf", build(plain_message("Unix", "Zeile eins\nZeile zwei \u00e4\n"), email.policy.default))

    # A long sender: the address whole, the name whole where the item shows it.
    long_name = "Dr. Maximilian Alexander von und zu M\u00fcnchhausen-Wei\u00dfenbach, Gesch\u00e4ftsf\u00fchrer"
    long_address = "maximilian.alexander.von.und.zu.muenchhausen-weissenbach.geschaeftsfuehrung" \
                   "@vertrieb.niederlassung-sueddeutschland.example.com"
    word = "=?utf-8?b?%s?=" % base64.b64encode(long_name.encode()).decode()
    add("longsender", ("From: %s <%s>\r\nTo: bob@example.org\r\nSubject: long sender\r\n"
                       "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\n\r\nText\r\n" % (word, long_address)).encode())

    # Broken messages: every part that can be recovered is kept.
    data = bytes(rng.randrange(256) for _ in range(3000))
    lines = base64.encodebytes(data).decode().splitlines()
    lines[2] = lines[2][:30] + "!" + lines[2][30:]
    lines[20] = lines[20][:5] + "\u00e4" + lines[20][5:]
    raw = ("From: anna@example.org\r\nTo: bob@example.org\r\nSubject: stray\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nText\r\n"
           "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + "\r\n".join(lines) + "\r\n--b1--\r\n")
    add("strayb64", raw.encode("utf-8"), attachment_bytes={1: data})
    add("noemptyline", b"From: anna@example.org\r\nTo: bob@example.org\r\nSubject: no empty line\r\n"
        b"Hello, this line begins the body.\r\nSecond line\r\n")
    add("partnoemptyline", b"From: anna@example.org\r\nTo: bob@example.org\r\nSubject: part\r\nMIME-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n"
        b"The text right below its header.\r\n--b1--\r\n")
    unclosed = ("From: anna@example.org\r\nTo: bob@example.org\r\nSubject: unclosed\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
                "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
                "Content-Type: text/plain\r\n\r\nPlain\r\n--inner\r\nContent-Type: text/html\r\n\r\n"
                "<html><body><p>Html</p></body></html>\r\n"
                "--outer\r\nContent-Type: application/pdf; name=\"after.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                + base64.encodebytes(b"%PDF-1.4 the outer attachment").decode().replace("\n", "\r\n") + "--outer--\r\n")
    add("unclosedinner", unclosed.encode())
    deep = EmailMessage()
    deep.set_content("Deep inside\n")
    for level in range(12):
        outer = MIMEMultipart("mixed")
        outer.attach(deep)
        deep = outer
    for key, value in (("Subject", "deep"), ("From", "anna@example.org"), ("To", "bob@example.org")):
        deep[key] = value
    add("deep12", build(deep))
    cut = build(plain_message("cut", "Text\n"))
    m = plain_message("cut off", "The attachment is cut\n")
    m.add_attachment(bytes(rng.randrange(256) for _ in range(4000)), maintype="application", subtype="pdf",
                     filename="report.pdf")
    whole = build(m)
    cut = whole[:whole.index(b"report.pdf") + 800]
    cut = cut[:cut.rindex(b"\n") + 1]
    add("cutoff", cut, names=["report (incomplete).pdf"], cut_attachment=True)
    add("empty", b"")
    add("headeronly", b"Subject: only a header\r\n")
    add("garbage", bytes(rng.randrange(256) for _ in range(5000)), lenient=True)
    return table


def read_answers(path):
    fields = []
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            fields.append((key, bytes.fromhex(value).decode("utf-8")))
    return fields


class Item:
    def __init__(self, fields):
        self.values = {}
        self.lists = {"to": [], "cc": []}
        self.attachments = []
        for key, value in fields:
            if key in ("toemail", "ccemail"):
                self.lists[key[:2]].append([value, None])
            elif key in ("toname", "ccname"):
                self.lists[key[:2]][-1][1] = value
            elif key == "attachment":
                self.attachments.append([value, None])
            elif key == "size":
                self.attachments[-1][1] = int(value)
            else:
                self.values[key] = value


def expected_attachments(message, shape):
    plain = message.get_body(("plain",))
    html = message.get_body(("html",))
    found = []

    def leaves(part):
        if part.get_content_type() == "message/rfc822" or not part.is_multipart():
            yield part
        else:
            for child in part.get_payload():
                yield from leaves(child)

    index = 0
    for part in leaves(message):
        index += 1
        if part is plain or part is html or index in shape.expect.get("skip_leaves", []):
            continue
        if part.get_content_type() == "message/rfc822":
            found.append((part.get_filename(), None))
        else:
            found.append((part.get_filename(), part.get_payload(decode=True)))
    return found


def compare(shape, folder, item):
    problems = []
    expect = shape.expect
    message = email.message_from_bytes(shape.data, policy=email.policy.default)

    def check(label, got, wanted):
        if got != wanted:
            problems.append("%s: library %r, Python %r" % (label, got[:200] if isinstance(got, str) else got,
                                                          wanted[:200] if isinstance(wanted, str) else wanted))

    check("subject", item.values.get("subject", ""), oem(str(message["Subject"] or "")).strip())
    if message["From"] and message["From"].addresses:
        sender = message["From"].addresses[0]
        check("sender address", item.values.get("fromemail"), sender.addr_spec)
        name = item.values.get("fromname")
        if sender.display_name and name != oem(raw_utf8(sender.display_name)):
            problems.append("sender name: library %r, Python %r" % (name, oem(raw_utf8(sender.display_name))))
    for key in ("to", "cc"):
        header = message[key]
        wanted = [(a.addr_spec, oem(raw_utf8(a.display_name))) for a in header.addresses] if header else []
        got = item.lists[key]
        if len(got) != len(wanted):
            problems.append("%s: %d addresses, Python %d" % (key, len(got), len(wanted)))
        for (address, name), (want_address, want_name) in zip(got, wanted):
            if address != want_address or (want_name and name != want_name) or (not want_name and name not in ("", address)):
                problems.append("%s: library %r <%s>, Python %r <%s>" % (key, name, address, want_name, want_address))
                break
    if message["Date"]:
        try:
            when = email.utils.parsedate_to_datetime(str(message["Date"]))
            local = when.astimezone(zoneinfo.ZoneInfo(os.environ.get("TZ", "Europe/Berlin")))
            check("date", item.values.get("date"), local.strftime("%Y-%m-%d %H:%M:%S"))
        except (TypeError, ValueError):
            pass
    plain_part = message.get_body(("plain",))
    wanted_plain = expect.get("plain", plain_part.get_content() if plain_part is not None else "")
    check("plain body", lf(item.values.get("plain", "")).rstrip("\n"), lf(wanted_plain).rstrip("\n"))
    html_part = message.get_body(("html",))
    html = lf(item.values.get("html", ""))
    if html_part is not None:
        content = lf(html_part.get_content())
        inner = content[content.lower().find("<body>") + 6:content.lower().find("</body>")].strip()
        if inner not in html:
            problems.append("HTML body %r..., Python's holds %r" % (html[:200], inner))
    if expect.get("texts_in_html"):
        for line in lf(wanted_plain).strip().split("\n"):
            if line not in html:
                problems.append("the shown body lacks %r: %r" % (line, html[:300]))
    attachments = expected_attachments(message, shape)
    count = expect.get("attachments", len(attachments))
    if len(item.attachments) != count:
        problems.append("%d attachments, Python %d" % (len(item.attachments), count))
    names = expect.get("names")
    for index, ((name, size), (want_name, want_bytes)) in enumerate(zip(item.attachments, attachments)):
        path = os.path.join(folder, "%s.%d" % (shape.name, index + 1))
        data = open(path, "rb").read() if os.path.exists(path) else None
        label = "attachment %d" % (index + 1)
        wanted_name = names[index] if names and index < len(names) else oem(want_name) if want_name else None
        if wanted_name and name != wanted_name:
            problems.append("%s named %r, expected %r" % (label, name, wanted_name))
        if data is None or size != len(data):
            problems.append("%s: size %r, file %r bytes" % (label, size, None if data is None else len(data)))
            continue
        want = expect.get("attachment_bytes", {}).get(index + 1, want_bytes)
        if expect.get("cut_attachment"):
            # Python cannot decode a cut Base64 text; what came whole are the bytes of its whole groups.
            payload = shape.data[shape.data.index(b"\r\n\r\n", shape.data.index(b"report.pdf")) + 4:]
            text = b"".join(payload.split())
            want = base64.b64decode(text[:len(text) // 4 * 4])
        if want is not None and data != want:
            problems.append("%s (%s): %d bytes, Python %d" % (label, name, len(data), len(want)))
    return problems


def main():
    exe = sys.argv[1]
    rng = random.Random(4040)
    # The boundaries Python's generator draws come from the module's own source: the same each run.
    random.seed(4040)
    work = tempfile.mkdtemp(prefix="emlitems")
    keep = os.environ.get("EMLITEMS_KEEP")
    failures = 0
    try:
        table = shapes(rng)
        for shape in table:
            with open(os.path.join(work, shape.name + ".eml"), "wb") as f:
                f.write(shape.data)
        with open(os.path.join(work, "items.list"), "w", newline="\n") as f:
            f.write("\n".join(shape.name for shape in table) + "\n")
        env = dict(os.environ, EMLITEM_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=EmlItemReference.*"], env=env, merge=True, timeout=900)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print(out[-5000:])
            print("FAILED: the library's case did not run through")
            return 1
        for shape in table:
            path = os.path.join(work, shape.name + ".out")
            if not os.path.exists(path):
                print("FAILED: %s: no answers" % shape.name)
                failures += 1
                continue
            item = Item(read_answers(path))
            if shape.name in ("empty", "headeronly", "garbage"):
                # Nothing to compare: the message opened or was refused without harm.
                continue
            if item.values.get("item") != "yes":
                print("FAILED: %s: no mail item" % shape.name)
                failures += 1
                continue
            problems = compare(shape, work, item)
            for problem in problems[:8]:
                print("FAILED: %s: %s" % (shape.name, problem))
            failures += bool(problems)
        print("%d passed, %d failed" % (len(table) - failures, failures))
        return 1 if failures else 0
    finally:
        if keep:
            print("the messages and answers stay in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
