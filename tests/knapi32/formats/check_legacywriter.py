#!/usr/bin/python3
"""Checks the writer of old messages against Python's email package.

Python makes the entries' contents (texts in the server's OEM code page, code page 850 in the tests'
locale (LC_ALL=de_DE.UTF-8), the one the process reads OEM text in: subjects,
sender names, recipient values as the import stores them, Reply-To lines, text and HTML bodies,
attachments, inline images and stored mails), the library (LegacyWriterReference.* under Wine) builds
an entry of each and writes its message, and Python reads the message back: no defects, ASCII header
lines, a Message-ID, lines within 998 octets (76 in quoted-printable parts) ending with CR LF, the
part structure of each form, and the same decoded subject, sender, recipients, Reply-To, texts (line
ends aside), attachment names, content ids and bytes. The shapes besides the five part structures:
long 7-bit lines, CR-only and LF-only line ends, many recipients, names with quotes and umlauts, long
subjects, stored mails that can and cannot go as message parts, texts that hold the delimiter lines of
the entry's boundaries for the surrounding seconds, letters that code page 850 places where code page
437 has others, and the most attachments an entry has (256: the last one's file is ".$100").

The one defect allowed: an attachment name beyond ASCII is written as encoded words in the quoted
name parameter of Content-Type (most readers take them there; the disposition carries the name in the
form of RFC 2231); Python reads the name right but notes the form.
"""
import email
import email.policy
import os
import random
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402
from messagechecks import check_message, leaves  # noqa: E402

# The code page of OEM text in the tests' locale.
OEM = "cp850"
# Letters that code page 850 holds and ISO-8859-1 holds as well, so that the OEM text maps one to one.
LETTERS = ("abcdefghij ABCDEFG 0123456789.,:-!?()/ =_ "
           "\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df\u00e9\u00e8\u00ea\u00e0\u00e2\u00e7\u00f1\u00d1\u00e1"
           "\u00ed\u00f3\u00fa\u00c9\u00bf\u00a1\u00ab\u00bb\u00b0\u00b1\u00b7\u00b5")
ASCII = "abcdefghij ABCDEFG 0123456789.,:-!?()/"
# Letters that code page 850 places where code page 437 has other characters (850's 0x9D is "\u00d8",
# 437's "\u00a5"), all of them in ISO-8859-1.
LETTERS_850 = ("abc XYZ 019.,- "
               "\u00d8\u00f8\u00d7\u00a5\u00a2\u00ae\u00c1\u00c2\u00c0\u00a9\u00e3\u00c3\u00f0\u00d0\u00ca\u00cb"
               "\u00c8\u00cd\u00ce\u00cf\u00d3\u00d4\u00d2\u00f5\u00d5\u00fe\u00de\u00da\u00db\u00d9\u00fd\u00dd"
               "\u00be\u00b6\u00a7\u00b8\u00a8\u00b9\u00b3")
# The most attachments an entry has: data files ".$01" to ".$100".
MAX_ATTACHMENTS = 256
# The reference entries' boundary numbers: JobID 0x1234 and StatusTime 1765000000.
JOB_ID, STATUS_TIME = 0x1234, 1765000000


def delimiter_lines():
    out = []
    for level in range(3):
        for second in range(-2, 3):
            b = "------_=_NextPart_%03d_%08X.%08X" % (level, JOB_ID, STATUS_TIME + second)
            out += [b, b + "--"]
    return out


def split_lines(text):
    return re.split(r"\r\n|\r|\n", text)


def words(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n)).strip() or "x"


def text_body(rng, alphabet, lines):
    out = []
    for i in range(lines):
        line = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 90)))
        out.append(line)
    if lines > 3:
        out[1] = "."                       # a dot line
        out[2] = "".join(rng.choice(alphabet) for _ in range(1500))   # longer than a line may be
    return "\r\n".join(out) + "\r\n"


def make_cases(rng):
    png = bytes([0x89]) + b"PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(3000))
    binary = bytes(rng.randrange(256) for _ in range(40000))
    inner = b"From: inner@example.org\r\nSubject: Inner message\r\n\r\nThe text of the inner message.\r\n"
    html = ("<html><head><title>t</title></head><body>%s<img src=\"cid:img1@example.org\"></body></html>\r\n"
            % "".join("<p>%s</p>\r\n" % words(rng, LETTERS, 40) for _ in range(5)))
    att_plain = [{"name": "plan.bin", "data": binary}, {"name": "\u00dcbersicht 1.txt", "data": b"Zeile 1\r\nZeile 2\r\n"}]
    att_mail = [{"name": "inner.eml", "data": inner, "mail": True}]
    image = [{"name": "bild1.png", "data": png, "cid": "img1@example.org"}]
    head = b"From: x@example.org\r\nSubject: weiter\r\n\r\n"
    same = "------_=_NextPart_000_%08X.%08X" % (JOB_ID, STATUS_TIME)
    quoted = "\r\n".join(delimiter_lines()) + "\r\n"
    html_850 = "<html><body><p>%s</p>\r\n<p>%s</p></body></html>\r\n" % (LETTERS_850, LETTERS_850[::-1])
    # Each attachment's bytes its own, so that one read from another's file shows.
    numbered = [{"name": "anhang%03d.bin" % n, "data": b"Anhang %d\r\n" % n + bytes((n * 31 + k) % 256 for k in range(50))}
                for n in range(1, MAX_ATTACHMENTS + 1)]
    forms = [
        # label, text, html, attachments, expected tree
        ("text", True, False, [], "text/plain"),
        ("text 8-bit", True, False, [], "text/plain"),
        ("alternative", True, True, [], ("multipart/alternative", ["text/plain", "text/html"])),
        ("mixed", True, False, att_plain + att_mail,
         ("multipart/mixed", ["text/plain", "application/octet-stream", "application/octet-stream", "message/rfc822"])),
        ("mixed alternative", True, True, att_plain,
         ("multipart/mixed", [("multipart/alternative", ["text/plain", "text/html"]),
                              "application/octet-stream", "application/octet-stream"])),
        ("related", True, True, image,
         ("multipart/related", [("multipart/alternative", ["text/plain", "text/html"]), "application/octet-stream"])),
        ("mixed related", True, True, image + att_plain,
         ("multipart/mixed", [("multipart/related", [("multipart/alternative", ["text/plain", "text/html"]),
                                                     "application/octet-stream"]),
                              "application/octet-stream", "application/octet-stream"])),
        ("html without text", False, True, [], ("multipart/alternative", ["text/html"])),
        ("long lines", "ascii", False, [], "text/plain"),
        ("cr only", "\r", False, [], "text/plain"),
        ("lf only", "\n", False, [], "text/plain"),
        ("cr only 8-bit", "\r8", True, [], ("multipart/alternative", ["text/plain", "text/html"])),
        ("quoted names", True, False,
         [{"name": n, "data": b"x" * 10} for n in ('Bericht "final"; v2.txt', "x;y=z.txt",
                                                    "Sch\u00f6ne \"Gr\u00fc\u00dfe\".pdf",
                                                    "\u00c4" * 30 + " ein langer Name mit Umlauten \u00fc\u00f6.bin")],
         ("multipart/mixed", ["text/plain"] + ["application/octet-stream"] * 4)),
        ("stored mails", True, False,
         [{"name": "sieben.eml", "data": head + b"Nur ASCII\r\n", "mail": True},
          {"name": "acht.eml", "data": head + "Gr\u00fc\u00dfe\r\n".encode("latin-1"), "mail": True},
          {"name": "lang.eml", "data": head + b"x" * 1500 + b"\r\n", "mail": True},
          {"name": "unix.eml", "data": head.replace(b"\r\n", b"\n") + b"eins\nzwei\n", "mail": True}],
         ("multipart/mixed", ["text/plain", "message/rfc822", "message/rfc822", "application/octet-stream",
                              "application/octet-stream"])),
        ("delimiters", "delimiters", False,
         [{"name": "gleiche Sekunde.eml", "mail": True,
           "data": ("From: x@example.org\r\nSubject: weiter\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n"
                    " boundary=\"%s\"\r\n\r\n%s\r\nContent-Type: text/plain\r\n\r\nInnen\r\n%s--\r\n"
                    % (same[2:], same, same)).encode()}],
         ("multipart/mixed", ["text/plain", "message/rfc822"])),
        ("code page 850", True, html_850,
         [{"name": n, "data": b"850 " + n.encode("utf-8")}
          for n in ("\u00d8re \u00d7 \u00a5 \u00a9 \u00ae.txt", "S\u00f8ren \u00d0\u00de\u00fe \u00be \u00a7 \u00b6.bin",
                    "\u00c1\u00c2\u00c0\u00c3\u00e3 \u00ca\u00cb\u00c8 \u00cd\u00ce\u00cf \u00d3\u00d4\u00d2\u00d5\u00f5"
                    " \u00da\u00db\u00d9 \u00dd\u00fd \u00a2\u00b8\u00a8\u00b9\u00b3 ein langer Name.pdf")],
         ("multipart/mixed", [("multipart/alternative", ["text/plain", "text/html"])] + ["application/octet-stream"] * 3)),
        ("256 attachments", True, False, numbered,
         ("multipart/mixed", ["text/plain"] + ["application/octet-stream"] * MAX_ATTACHMENTS)),
    ]
    cases = []
    for number, (label, has_text, has_html, attachments, tree) in enumerate(forms):
        alphabet = (ASCII if label in ("text", "long lines", "cr only", "lf only")
                    else LETTERS_850 if label == "code page 850" else LETTERS)
        text = None
        if has_text is True:
            text = text_body(rng, alphabet, 12)
        elif has_text == "ascii":
            text = "kurz\r\n" + "a" * 998 + "\r\n" + "b" * 999 + "\r\n" + "lang " * 400 + "\r\nEnde\r\n"
        elif has_text == "delimiters":
            text = "Vorher\r\n" + quoted + "Nachher\r\n"
        elif has_text:
            end = has_text[0]
            lines = ["Zeile eins", "", "Zeile drei", ".", words(rng, alphabet, 30)]
            text = end.join(lines) + end
        case = {
            "label": label,
            "subject": "%s %d %s" % (label, number, words(rng, alphabet, 20 if number % 2 else 70)),
            "from": "anna%d@example.org" % number,
            "sendername": rng.choice(["", "Anna Muster", "J\u00fcrgen M\u00fcller", "Doe, John"]),
            "to": [("Doe, John", "john@example.org"), ("", "bob@example.org"), ("B\u00e4rbel Kr\u00f6ger", "b@example.org"),
                   ('Hans "Hanne" Meier', "hanne@example.org")],
            "cc": [("", "carl@example.org")] if number % 2 else [],
            "replyto": [],
            "text": text,
            "html": (html if has_html is True else has_html) or None,
            "attachments": attachments,
            "tree": tree,
        }
        cases.append(case)
    many = cases[0]
    many["to"] = [("Empf\u00e4nger %d" % i if i % 3 == 0 else "Doe, John %d" % i if i % 3 == 1 else "", "r%d@example.org" % i)
                  for i in range(60)]
    many["cc"] = [("", "c%d@example.org" % i) for i in range(20)]
    cases[1]["replyto"] = [("J\u00fcrgen M\u00fcller", "juergen@example.org"), ("", "team@example.org")]
    for case in cases:
        if case["label"] == "code page 850":
            case["sendername"] = "S\u00f8ren \u00d8stergaard"
            case["to"] = [("\u00c1lvaro C\u00e3o", "alvaro@example.org"), ("\u00de\u00f3r \u00d0\u00fdr", "thor@example.org")]
            case["replyto"] = [("\u00d3la \u00d5un", "ola@example.org")]
    return cases


def write_case(folder, case):
    os.makedirs(folder)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode(OEM))

    put("subject", case["subject"])
    put("from", case["from"])
    put("sendername", case["sendername"])
    # As the import stores recipients: one line per address, the name in double quotes.
    for kind in ("to", "cc", "replyto"):
        put(kind, "".join(('"%s" <%s>\r\n' % (n, a)) if n else "%s\r\n" % a for n, a in case[kind]))
    if case["text"] is not None:
        put("text", case["text"])
    if case["html"] is not None:
        put("html", case["html"])
    put("options", "0")
    for i, a in enumerate(case["attachments"], 1):
        put("att%d.data" % i, a["data"])
        put("att%d.name" % i, a["name"])
        put("att%d.cid" % i, a.get("cid", ""))
        if a.get("mail"):
            put("att%d.mail" % i, "")


def tree_of(part):
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        return (part.get_content_type(), [tree_of(p) for p in part.get_payload()])
    return part.get_content_type()


def check_case(case, data):
    problems = []
    if data.endswith(b"\r\n.\r\n"):
        problems.append("the message ends with an SMTP end marker")
    msg = check_message(data, problems.append)
    if tree_of(msg) != case["tree"]:
        problems.append("tree %r, expected %r" % (tree_of(msg), case["tree"]))
    if str(msg["subject"]) != case["subject"]:
        problems.append("subject %r" % str(msg["subject"]))
    sender = msg["from"].addresses
    if len(sender) != 1 or sender[0].addr_spec != case["from"] or sender[0].display_name != case["sendername"]:
        problems.append("from %r" % (sender,))
    for kind in ("to", "cc", "replyto"):
        header = msg["reply-to" if kind == "replyto" else kind]
        got = [(a.display_name, a.addr_spec) for a in header.addresses] if header else []
        if got != case[kind]:
            problems.append("%s %r, expected %r" % (kind, got, case[kind]))
    if msg["date"] is None or msg["date"].datetime is None:
        problems.append("no date")
    texts = {p.get_content_type(): p for p in leaves(msg) if p.get_content_maintype() == "text"}
    if case["text"] is not None:
        got = texts["text/plain"].get_content() if "text/plain" in texts else ""
        if split_lines(got.rstrip("\r\n")) != split_lines(case["text"].rstrip("\r\n")):
            problems.append("text %r, expected %r" % (got[:300], case["text"][:300]))
        if "text/plain" in texts and str(texts["text/plain"]["content-transfer-encoding"]).lower() == "7bit":
            if any(len(line) > 998 for line in split_lines(case["text"])):
                problems.append("a text with long lines went as 7bit")
    if case["html"] is not None:
        part = texts.get("text/html")
        got = part.get_content().replace("\r\n", "\n") if part else None
        if got != case["html"].replace("\r\n", "\n"):
            problems.append("html %r" % got)
        if part is not None and part.get_content_charset() != "windows-1252":
            problems.append("the HTML part is labelled %r, its META says windows-1252" % part.get_content_charset())
    attachments = [p for p in leaves(msg) if p.get_content_maintype() != "text"]
    expected = ([a for a in case["attachments"] if a.get("cid")] + [a for a in case["attachments"] if not a.get("cid")])
    if len(attachments) != len(expected):
        problems.append("%d attachments, expected %d" % (len(attachments), len(expected)))
    for part, a in zip(attachments, expected):
        if part["content-type"].params.get("name") != a["name"]:
            problems.append("attachment name %r, expected %r" % (part["content-type"].params.get("name"), a["name"]))
        if not a.get("cid"):
            if part.get_filename() != a["name"] or part.get_content_disposition() != "attachment":
                problems.append("attachment %r: file name %r, disposition %r"
                                % (a["name"], part.get_filename(), part.get_content_disposition()))
        if a.get("mail") and part.get_content_type() == "message/rfc822":
            inner = part.get_payload()[0]
            reference = email.message_from_bytes(a["data"], policy=email.policy.default)
            if inner.as_bytes() != reference.as_bytes():
                problems.append("stored mail %r" % inner.as_bytes())
            cte = str(part["content-transfer-encoding"]).lower()
            if cte != ("8bit" if max(a["data"]) > 127 else "7bit"):
                problems.append("stored mail %s declared %s" % (a["name"], cte))
        elif part.get_payload(decode=True) != a["data"]:
            problems.append("attachment %s: bytes differ" % a["name"])
        cid = part["content-id"]
        if (str(cid) if cid else "") != ("<%s>" % a["cid"] if a.get("cid") else ""):
            problems.append("content id %r of %s" % (cid, a["name"]))
    return problems


def main():
    exe = sys.argv[1]
    rng = random.Random(5143)
    work = tempfile.mkdtemp(prefix="legacywriter")
    failures = 0
    try:
        cases = make_cases(rng)
        names = []
        for number, case in enumerate(cases):
            name = "case%02d" % number
            write_case(os.path.join(work, name), case)
            names.append(name)
        with open(os.path.join(work, "cases.txt"), "w", newline="\n") as f:
            f.write("\n".join(names) + "\n")
        env = dict(os.environ, LEGACY_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=LegacyWriterReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print(out)
            print("FAILED: the reference case did not run through")
            return 1
        for name, case in zip(names, cases):
            with open(os.path.join(work, name, "out.eml"), "rb") as f:
                data = f.read()
            problems = check_case(case, data)
            for problem in problems:
                print("FAILED: %s (%s): %s" % (name, case["label"], problem))
            failures += bool(problems)
        print("%d passed, %d failed" % (len(cases) - failures, failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
