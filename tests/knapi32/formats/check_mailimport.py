#!/usr/bin/python3
"""Checks the message import against Python's email package.

Python makes the samples and reads them itself: RFC 822 dates (email.utils.format_datetime, read back
with parsedate_tz), header values of RFC 2047 words in several charsets (email.header, read back with
decode_header and make_header), recipient headers (email.utils.formataddr, read back with
getaddresses) and multipart messages with Base64, quoted-printable and 7bit parts of many lengths
(email.mime, read back with get_payload(decode=True)), and whole messages (plain texts in several
charsets, quoted-printable and Base64 bodies, alternatives with HTML, attachments of every size
modulo 3, inline images, a forwarded message, a disposition notification, an invitation, TNEF
attachments, whose files Debian's tnef program extracts for the reference). The
library's reference cases (MailImportReference.*) read the same samples under Wine and import the
messages into entry files; every answer, text body, HTML body, attachment file and recipient value
must equal what Python reads (line ends compared as lines).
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
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

# Letters that windows-1252, ISO-8859-15 and the OEM code pages 437 and 850 all hold, so that the OEM
# text the library makes in the tests' locale (code page 850) can be compared with Python's codec.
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
    return str(email.header.make_header(email.header.decode_header(value))).encode("cp850")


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


def read_properties(path):
    """The values of a ".0tx" property file: {id: bytes or int}."""
    import struct
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError:
        return {}
    magic, version, count = struct.unpack_from("<IHI", raw, 0)
    parts = {}
    for i in range(count):
        id_, type_, part, length, value = struct.unpack_from("<IHHII", raw, 10 + 16 * i)
        if id_ == 0:
            continue
        body = value if type_ == 1 else raw[value:value + length]
        parts.setdefault(id_, []).append((part & 0x7FF, type_, body))
    values = {}
    for id_, ps in parts.items():
        ps.sort()
        values[id_] = ps[0][2] if ps[0][1] == 1 else b"".join(p[2] for p in ps)
    return values


BODY_CHARSETS = ["utf-8", "iso-8859-1", "iso-8859-15", "windows-1252", "koi8-r", "windows-1251", "iso-8859-2"]
SAMPLE_TEXT = {
    "utf-8": "Gr\u00fc\u00dfe, \u65e5\u672c, \u20ac 5 und \U0001F600\n",
    "iso-8859-1": "Gr\u00fc\u00dfe aus K\u00f6ln, \u00e9t\u00e9\n",
    "iso-8859-15": "Preis: 5 \u20ac, \u0153uvre\n",
    "windows-1252": "\u201eZitat\u201c \u2013 \u20ac\n",
    "koi8-r": "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440\n",
    "windows-1251": "\u0416\u0438\u0437\u043d\u044c\n",
    "iso-8859-2": "\u017b\u00f3\u0142w \u0161\u010d\n",
}


def text_part(rng, charset, cte):
    part = EmailMessage()
    text = "".join(SAMPLE_TEXT[charset] for _ in range(rng.randrange(1, 30)))
    part.set_content(text, charset=charset, cte=cte)
    return part


def make_messages(rng, folder):
    """Whole messages as the acceptance names them; each with what Python reads from it."""
    messages = []

    def add(message):
        name = "w%03d" % len(messages)
        data = message.as_bytes(policy=email.policy.SMTP)
        with open(os.path.join(folder, name + ".eml"), "wb") as f:
            f.write(data)
        messages.append(name)

    for charset in BODY_CHARSETS:
        for cte in ("quoted-printable", "base64", "8bit"):
            m = text_part(rng, charset, cte)
            m["Subject"] = "plain %s %s" % (charset, cte)
            m["To"] = "bob@example.org"
            add(m)
    for number in range(8):
        m = EmailMessage()
        m["Subject"] = "mixed %d" % number
        m["To"] = '"Doe, John" <john@example.org>, anna+lists@example.org'
        m["Cc"] = "carl@example.org"
        charset = rng.choice(BODY_CHARSETS)
        m.set_content(SAMPLE_TEXT[charset] * 3, charset=charset, cte=rng.choice(["quoted-printable", "base64"]))
        m.add_alternative("<html><head><title>t</title></head><body><p>%s</p></body></html>\n"
                          % SAMPLE_TEXT["utf-8"].strip(), subtype="html", charset="utf-8")
        for size in rng.sample(range(0, 3000), 4) + [rng.randrange(3) + 3 * rng.randrange(20000, 200000)]:
            m.add_attachment(bytes(rng.randrange(256) for _ in range(size)), maintype="application",
                             subtype="octet-stream", filename="file%d_%d.bin" % (number, size))
        add(m)
    # HTML with inline images by Content-ID.
    for number in range(3):
        m = EmailMessage()
        m["Subject"] = "related %d" % number
        m["To"] = "bob@example.org"
        m.set_content("Plain version\n")
        m.add_alternative('<html><body><img src="cid:img%d@x"></body></html>\n' % number, subtype="html")
        html = m.get_payload()[1]
        html.add_related(bytes(rng.randrange(256) for _ in range(1000 + number)), maintype="image", subtype="png",
                         cid="<img%d@x>" % number)
        add(m)
    # A forwarded message.
    inner = EmailMessage()
    inner["Subject"] = "inner"
    inner["From"] = "x@example.org"
    inner.set_content("The forwarded text\n")
    m = EmailMessage()
    m["Subject"] = "Report"
    m["To"] = "bob@example.org"
    m.set_content("See the forwarded message\n")
    m.add_attachment(inner)
    add(m)
    # A disposition notification.
    m = EmailMessage()
    m["Subject"] = "Gelesen: Angebot"
    m["To"] = "anna@example.org"
    m.set_content("Your message was displayed.\n")
    notification = EmailMessage()
    notification["Content-Type"] = "message/disposition-notification"
    notification.set_payload("Reporting-UA: x\r\nFinal-Recipient: rfc822;bob@example.org\r\n"
                             "Original-Message-ID: <123@example.org>\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n")
    m.make_mixed()
    m.attach(notification)
    m.replace_header("Content-Type", 'multipart/report; report-type=disposition-notification; boundary="%s"'
                     % m.get_boundary())
    add(m)
    # TNEF attachments as Outlook sends them, laid out by the published format; Debian's tnef program
    # reads the same bytes for the reference.
    for number in range(3):
        m = EmailMessage()
        m["Subject"] = "tnef %d" % number
        m["To"] = "bob@example.org"
        m.set_content("With a TNEF attachment\n")
        files = [("datei%d_%d.%s" % (number, i, rng.choice(["txt", "bin", "pdf"])),
                  bytes(rng.randrange(256) for _ in range(rng.randrange(0, 5000) + i))) for i in range(1 + number)]
        m.add_attachment(make_tnef(files), maintype="application", subtype="ms-tnef", filename="winmail.dat")
        add(m)
    # An invitation whose calendar is an attachment.
    m = EmailMessage()
    m["Subject"] = "Einladung als Anhang"
    m["To"] = "bob@example.org"
    m.set_content("See the attached invitation.\n")
    m.add_attachment(bytes(rng.randrange(256) for _ in range(300)), maintype="application",
                     subtype="octet-stream", filename="agenda.bin")
    m.add_attachment("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:2@x\r\n"
                     "DTSTART:20261215T100000Z\r\nDTEND:20261215T110000Z\r\nSUMMARY:Treffen\r\nEND:VEVENT\r\n"
                     "END:VCALENDAR\r\n", subtype="calendar", filename="invite.ics", params={"method": "REQUEST"})
    m.add_attachment(bytes(rng.randrange(256) for _ in range(301)), maintype="application",
                     subtype="octet-stream", filename="minutes.bin")
    add(m)
    # Signed and enveloped messages (S/MIME): the signature is an attachment of a signed message, the
    # enveloped one is kept whole for decryption.
    signed = MIMEMultipart("signed", protocol="application/pkcs7-signature", micalg="sha-256")
    signed["Subject"] = "signed"
    signed["To"] = "bob@example.org"
    signed.attach(MIMEText("Signed text\n", "plain", "utf-8"))
    signed.attach(MIMEApplication(bytes(rng.randrange(256) for _ in range(700)), "pkcs7-signature", name="smime.p7s"))
    add(signed)
    for smime_type in ("enveloped-data", "signed-data"):
        m = MIMEApplication(bytes(rng.randrange(256) for _ in range(900)), "pkcs7-mime", smime_type=smime_type,
                            name="smime.p7m")
        m["Subject"] = smime_type
        m["To"] = "bob@example.org"
        add(m)
    # An invitation.
    m = EmailMessage()
    m["Subject"] = "Einladung"
    m["To"] = "bob@example.org"
    m.set_content("You are invited.\n")
    m.add_alternative("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@x\r\n"
                      "DTSTART:20261214T100000Z\r\nDTEND:20261214T110000Z\r\nSUMMARY:Treffen\r\nEND:VEVENT\r\n"
                      "END:VCALENDAR\r\n", subtype="calendar", params={"method": "REQUEST"})
    add(m)
    return messages


def make_tnef(files):
    """A TNEF stream with the attachments (name, data): signature, key, then level-2 attributes."""
    import struct

    def attribute(level, id_, data):
        return bytes([level]) + struct.pack("<II", id_, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)
    stream = struct.pack("<IH", 0x223E9F78, 0x0001)
    stream += attribute(1, 0x00089006, struct.pack("<I", 0x00010000))
    stream += attribute(1, 0x00069007, b"\xe4\x04\x00\x00\x00\x00\x00\x00")
    for name, data in files:
        stream += attribute(2, 0x00069002, b"\x01\x00\x00\x00" + b"\xff" * 4 + b"\x00" * 6)
        stream += attribute(2, 0x00018010, name.encode() + b"\0")
        stream += attribute(2, 0x0006800F, data)
    return stream


def tnef_files(data):
    """What Debian's tnef program makes of a TNEF stream: (name, bytes) in the stream's order."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "winmail.dat")
        with open(path, "wb") as f:
            f.write(data)
        names = [line.split("\t")[0] for line in
                 subprocess.run(["tnef", "-t", path], capture_output=True, text=True, check=True).stdout.splitlines()
                 if line.strip()]
        out = os.path.join(folder, "out")
        os.mkdir(out)
        subprocess.run(["tnef", "-C", out, path], check=True)
        files = []
        for name in names:
            with open(os.path.join(out, name), "rb") as f:
                files.append((name, f.read()))
        return files


def lf(data):
    return data.replace(b"\r\n", b"\n")


def check_message(folder, name):
    """Differences between the entry the library made and what Python reads from the message."""
    problems = []
    with open(os.path.join(folder, name + ".eml"), "rb") as f:
        data = f.read()
    message = email.message_from_bytes(data, policy=email.policy.default)
    base = os.path.join(folder, name)
    try:
        with open(base + ".001", "rb") as f:
            body = f.read()
    except OSError:
        return ["no text file"]
    props = read_properties(base + ".0tx")
    # S/MIME: a signed message (multipart/signed, or opaque) is marked signed, an enveloped one
    # enveloped; both keep their text as it came; opaque ones are not read here.
    with open(base + ".dat", "rb") as f:
        record = f.read()
    smime = {"multipart/signed": 0x200}.get(message.get_content_type(), 0)
    opaque = message.get_content_type() == "application/pkcs7-mime"
    if opaque:
        smime = 0x200 if message.get_param("smime-type") == "signed-data" else 0x400
    flags_ex = int.from_bytes(record[8:12], "little")
    if len(record) != 430 or flags_ex & 0x600 != smime:
        problems.append("record FlagsEx %#x, expected S/MIME bits %#x" % (flags_ex, smime))
    if smime and props.get(18) != data:
        problems.append("property 18 is not the message as it came")
    if not smime and 18 in props:
        problems.append("property 18 written for a message that is not S/MIME")
    # The calendar of an invitation, from a text part or an attachment.
    calendars = [part.get_payload(decode=True) for part in message.walk()
                 if part.get_content_type() == "text/calendar" and part.get_param("method")]
    if calendars and lf(props.get(41, b"")).rstrip(b"\n") != lf(calendars[0]).rstrip(b"\n"):
        problems.append("calendar %r..., Python %r..." % (props.get(41, b"")[:60], calendars[0][:60]))
    plain = message.get_body(("plain",))
    expected = plain.get_content().encode("utf-8") if plain is not None else b""
    if lf(body) != lf(expected):
        problems.append("text body %r..., Python %r..." % (body[:80], expected[:80]))
    html = message.get_body(("html",))
    if html is not None:
        text = html.get_content().encode("utf-8")
        at = text.lower().find(b"<body")
        meta = b'<META http-equiv=Content-Type content="text/html; charset=utf-8">\r\n'
        expected_html = text[:at] + meta + text[at:] if at >= 0 else text + meta
        got = props.get(1, b"")
        if lf(got) != lf(expected_html):
            problems.append("HTML %r..., Python %r..." % (got[:100], expected_html[:100]))
    # The attachments in order: every leaf that is not the text or the HTML body, nor a calendar part.
    expected_files = []

    def leaves(part):
        ctype = part.get_content_type()
        if ctype in ("message/rfc822", "message/disposition-notification") or not part.is_multipart():
            yield part
        else:
            for child in part.get_payload():
                yield from leaves(child)

    for part in leaves(message):
        ctype = part.get_content_type()
        if opaque:
            break
        if part is plain or part is html or ctype == "text/calendar":
            continue
        if ctype == "message/rfc822":
            expected_files.append((part.get_filename() or "Report.eml", ("message", part.get_payload(0)["Subject"])))
        elif ctype == "application/ms-tnef":
            for name, data in tnef_files(part.get_payload(decode=True)):
                expected_files.append((name, ("bytes", data)))
        elif ctype == "message/disposition-notification":
            expected_files.append((None, ("contains", b"Original-Message-ID: <123@example.org>")))
        else:
            expected_files.append((part.get_filename(), ("bytes", part.get_payload(decode=True))))
    try:
        with open(base + ".$00", "rb") as f:
            directory = f.read()
    except OSError:
        directory = b""
    records = [directory[i:i + 208] for i in range(0, len(directory), 208)]
    if len(records) != len(expected_files):
        problems.append("%d attachment records, Python %d parts" % (len(records), len(expected_files)))
    for index, (record, (filename, (kind, value))) in enumerate(zip(records, expected_files)):
        long_name = record[85:].split(b"\0")[0].decode("cp850")
        size = int.from_bytes(record[77:81], "little")
        with open(base + ".$%02X" % (index + 1), "rb") as f:
            data = f.read()
        if filename and long_name != filename:
            problems.append("attachment %d named %r, Python %r" % (index + 1, long_name, filename))
        if size != len(data):
            problems.append("attachment %d: record size %d, file %d bytes" % (index + 1, size, len(data)))
        if kind == "bytes" and data != value:
            problems.append("attachment %d (%s): %d bytes, Python %d" % (index + 1, long_name, len(data), len(value)))
        elif kind == "message" and email.message_from_bytes(data)["Subject"] != value:
            problems.append("attachment %d: not the forwarded message" % (index + 1))
        elif kind == "contains" and value not in data:
            problems.append("attachment %d: not the notification" % (index + 1))
    # The recipients as the entry keeps them.
    to = props.get(25, b"").decode("cp850")
    expected_to = "".join("%s\r\n" % (('"%s" <%s>' % (n, a)) if n else a)
                          for n, a in email.utils.getaddresses([str(message["To"] or "")]))
    if to != expected_to:
        problems.append("To %r, Python %r" % (to, expected_to))
    return problems


def main():
    exe = sys.argv[1]
    rng = random.Random(2026)
    work = tempfile.mkdtemp(prefix="mailimport")
    failures = 0
    try:
        dates, words, addresses = make_dates(rng), make_words(rng), make_addresses(rng)
        parts = make_parts(rng, work)
        messages = make_messages(rng, work)
        with open(os.path.join(work, "messages.list"), "w", newline="\n") as f:
            f.write("\n".join(messages) + "\n")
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
        if returncode != 0 or "[  PASSED  ] 2 tests" not in out:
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
        for name in messages:
            for problem in check_message(work, name):
                failures += 1
                if failures <= 40:
                    print("FAILED: message %s: %s" % (name, problem))
        total = len(dates) + len(words) + len(addresses) + len(parts) + len(messages)
        print("%d passed, %d failed" % (total - failures, failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
